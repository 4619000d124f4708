#pragma once
// Reduce Noise: the tile is split into luma and two colour differences; the
// luma is smoothed by a guided filter guided by itself (edges survive where
// the local variance is large), the colour differences by guided filters led
// by the luma, and the luma may be sharpened again. An optional step softens
// the edges of 8 x 8 blocks that JPEG compression leaves.
#include <cstddef>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::denoise {

struct Settings {
  bool jpeg = false;
  float strength = 6.0f;          // 0..10
  float preserve_details = 60.0f;  // 0..100
  float colour = 45.0f;           // 0..100
  float sharpen = 25.0f;          // 0..100
};

// The guided filter of input p by guide i (both width x height values) over
// windows of (2 radius + 1)^2 with regularisation eps.
std::vector<float> guided(const std::vector<float>& i, const std::vector<float>& p, std::size_t width,
                          std::size_t height, std::size_t radius, float eps);

// The denoised pixels of out (row-major, the tile's channels).
std::vector<float> reduce_noise(const Image& tile, const Rect& out, const TileContext& ctx, const Settings& s);

}  // namespace ornifex_algo::denoise
