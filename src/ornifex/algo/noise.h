#pragma once
// The noise filters: seeded noise added to the colour samples, and the median
// over a round window (with Dust & Scratches, which keeps samples that stay
// within a threshold of their median).
#include <cstdint>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::noise {

// Adds noise of amplitude amount / 200 (uniform) or standard deviation
// amount / 400 (Gaussian) to the colour channels; pixels whose alpha is 0 or
// less stay. Every value is a hash of the absolute pixel and the seed.
std::vector<float> add(const Image& source, const Rect& tile, const TileContext& ctx, uint8_t gaussian,
                       uint8_t monochromatic, uint32_t seed, float amount);

// How the median's result is used.
enum class MedianMode : uint32_t { Median = 0, DustAndScratches = 1 };

// The median of every channel (alpha included) over the disc of radius
// round(radius); positions outside the source count as 0. Dust & Scratches
// keeps a sample within threshold / 255 of its median.
std::vector<float> median(const Image& source, const Rect& tile, MedianMode mode, float radius, float threshold);

// Half-widths w(dy), dy = -r..r, of the disc dx^2 + dy^2 <= r^2 + r.
std::vector<int32_t> disc_rows(int32_t r);

// The two ways of computing the median; both give exactly the rank-k sample
// of the window in the IEEE total order of floats (-0 below +0, NaNs at the
// ends by sign). The direct one selects among the nine samples of radius 1;
// the ranked one slides a histogram of ranks over the tile (any radius).
std::vector<float> median_direct(const Image& source, const Rect& tile, MedianMode mode, float threshold);
std::vector<float> median_ranked(const Image& source, const Rect& tile, int32_t r, MedianMode mode,
                                 float threshold);

}  // namespace ornifex_algo::noise
