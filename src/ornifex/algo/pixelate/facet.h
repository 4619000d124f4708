#pragma once
// Facet: every pixel becomes the mean of the most uniform of the four 3 x 3
// windows that have the pixel at a corner, so edges stay sharp while flat
// areas clump into facets.
#include <array>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::pixelate {

// The statistics of one 3 x 3 window: the mean of each of up to eight
// channels (0 beyond the pixel's channels) and the variance of its luma.
struct Quadrant {
  std::array<float, 8> mean{};
  float variance = 0.0f;
};

std::vector<float> facet(const Image& source, const Rect& tile, const TileContext& ctx);

}  // namespace ornifex_algo::pixelate
