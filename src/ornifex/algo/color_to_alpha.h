#pragma once
// Color to Alpha: takes a key colour out of the image into transparency.
#include <array>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::color_to_alpha {

// Every pixel gets the least opacity with which the key colour laid under it
// reproduces it, and the colour that keeps that composite; a needed opacity
// at or below t0 makes the pixel fully transparent, one at or above t1 leaves
// it as it is. The pixel's alpha is multiplied, never replaced. A format
// without alpha passes through.
std::vector<float> color_to_alpha(const Image& image, const Rect& area, const TileContext& ctx,
                                  const std::array<float, 3>& key, float t0, float t1);

}  // namespace ornifex_algo::color_to_alpha
