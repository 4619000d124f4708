#pragma once
// Oil Paint: averages the colour along short strokes that follow the edges of
// the picture, then optionally lights the result as a relief of paint with a
// fine bristle texture.
#include <array>
#include <cstddef>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::oil {

struct OilParams {
  float stylization = 4.0f;    // stroke length, 0.1..10
  float cleanliness = 5.0f;    // pre-blur of the colours, 0..10
  float scale = 1.0f;          // smoothing of the direction field, 0.1..10
  float bristle_detail = 5.0f; // bristle relief, 0..10
  bool lighting = true;
  float angle = -60.0f;        // light direction in degrees
  float shine = 1.0f;          // glossy highlight, 0..10
};

std::vector<float> oil_paint(const Image& source, const Rect& tile, const TileContext& ctx, const OilParams& p);

// One brightness per pixel of an interleaved buffer: the mean of its first
// `colours` samples.
std::vector<float> pixel_brightness(const std::vector<float>& buf, std::size_t channels, std::size_t colours);

// The unit direction along the edges of a structure tensor (a, b, c) =
// (gx², gx·gy, gy²); the diagonal where no direction dominates.
std::array<float, 2> flow_direction(float a, float b, float c);

}  // namespace ornifex_algo::oil
