#pragma once
// Surface Blur: every colour value becomes a mean of the values in a square
// window, each weighted by 1 - |difference| / cutoff (nothing from the
// cutoff on), so flat areas smooth and edges stay. One result, three ways to
// reach it, chosen per tile for speed: the window walked directly, a sliding
// histogram of 8-bit levels, and a sliding tree over the distinct values.
#include <optional>
#include <vector>

#include "ornifex/algo/image.h"

namespace ornifex_algo::blur {

enum class SurfaceStrategy { Direct, Histogram, Distinct };

// The strategy surface() takes for this tile.
SurfaceStrategy surface_strategy(const Image& tile, const Rect& out, bool alpha, float radius, float threshold);

// The result by one strategy; none when that strategy cannot serve the tile
// (histogram: values off the 8-bit grid; distinct values: non-finite values).
std::optional<std::vector<float>> surface_with(SurfaceStrategy strategy, const Image& tile, const Rect& out,
                                               bool alpha, float radius, float threshold);

// radius in pixels (rounded), threshold in 8-bit levels.
std::vector<float> surface(const Image& tile, const Rect& out, bool alpha, float radius, float threshold);

}  // namespace ornifex_algo::blur
