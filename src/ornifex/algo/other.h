#pragma once
// Minimum, Maximum and Offset.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::other {

// Sliding-window extreme (van Herk / Gil-Werman): out[i] is the minimum (or
// maximum) of in[i .. i + k - 1], for the n - k + 1 windows of n values, at a
// cost independent of k. With k <= 1 out is a copy of in; with n < k it is
// empty.
void running_extreme(const std::vector<float>& in, std::size_t k, bool maximum, std::vector<float>& out);

// Every sample (alpha too) becomes the extreme of its channel over a square
// (preserve 0) or a disc (preserve 1) of the radius around the pixel.
std::vector<float> min_max_preserve(const Image& image, const Rect& area, bool maximum, uint8_t preserve,
                                    float radius);

// Shifts the whole image by whole pixels (positive: right and down); the
// uncovered part wraps (0), repeats the edge (1) or becomes transparent (2).
std::vector<float> offset(const Image& image, const Rect& area, const TileContext& ctx, int32_t horizontal,
                          int32_t vertical, uint8_t undefined_areas);

}  // namespace ornifex_algo::other
