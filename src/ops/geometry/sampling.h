#pragma once
// The sampling routines the warps share. Pixel centres sit at integer
// coordinates; x is the column, y the row.
#include <array>
#include <cmath>
#include <cstdint>

#include "base/saturate.h"
#include "ops/image/rgba_image.h"

namespace ops::geometry {

using Rgba = std::array<float, 4>;

// floor as a signed integer; NaN gives 0, values far outside any image stop
// at +-2^40 (so a neighbour's index + 1 cannot overflow).
inline int64_t floor_i(float v) {
  constexpr int64_t kFar = int64_t(1) << 40;
  const int64_t i = quiba::sat_cast<int64_t>(std::floor(v));
  return i < -kFar ? -kFar : (i > kFar ? kFar : i);
}

// The plain bilinear mix of four pixels, channel by channel, straight alpha.
inline Rgba bilinear_mix(const float* p00, const float* p10, const float* p01, const float* p11, float fx, float fy) {
  const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
  Rgba out;
  for (int k = 0; k < 4; ++k) out[k] = w00 * p00[k] + w10 * p10[k] + w01 * p01[k] + w11 * p11[k];
  return out;
}

// Pixel (x, y); outside the image transparent black, or the nearest edge pixel
// when transparent is not set.
inline Rgba texel_border(const RgbaFloatImage& src, int64_t x, int64_t y, bool transparent) {
  const int64_t w = src.width, h = src.height;
  if (x < 0 || y < 0 || x >= w || y >= h) {
    if (transparent || w == 0 || h == 0) return {0, 0, 0, 0};
    x = x < 0 ? 0 : (x >= w ? w - 1 : x);
    y = y < 0 ? 0 : (y >= h ? h - 1 : y);
  }
  const float* p = src.px(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
  return {p[0], p[1], p[2], p[3]};
}

// Bilinear mix of the four texels around (sx, sy) under the border rule. Where
// a neighbour is not opaque the colour is re-weighted by alpha, so a
// transparent neighbour lends no colour; alpha stays the plain mix. A
// coordinate that is not finite has no fraction: it reads the texels floor_i
// names (an infinity the far edge, or nothing under the transparent rule).
inline Rgba sample_bilinear_border(const RgbaFloatImage& src, bool transparent, float sx, float sy) {
  const float flx = std::floor(sx), fly = std::floor(sy);
  const int64_t x0 = floor_i(sx), y0 = floor_i(sy);
  const float fx = std::isfinite(sx) ? sx - flx : 0.0f, fy = std::isfinite(sy) ? sy - fly : 0.0f;
  const Rgba p00 = texel_border(src, x0, y0, transparent);
  const Rgba p10 = texel_border(src, x0 + 1, y0, transparent);
  const Rgba p01 = texel_border(src, x0, y0 + 1, transparent);
  const Rgba p11 = texel_border(src, x0 + 1, y0 + 1, transparent);
  Rgba out = bilinear_mix(p00.data(), p10.data(), p01.data(), p11.data(), fx, fy);
  const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
  if (p00[3] < 1 || p10[3] < 1 || p01[3] < 1 || p11[3] < 1) {
    const float d00 = w00 * p00[3], d10 = w10 * p10[3], d01 = w01 * p01[3], d11 = w11 * p11[3];
    const float sum = d00 + d10 + d01 + d11;
    if (sum > 1e-6f) {
      for (int k = 0; k < 3; ++k) out[k] = (d00 * p00[k] + d10 * p10[k] + d01 * p01[k] + d11 * p11[k]) / sum;
    }
  }
  return out;
}

// Plain bilinear mix of the four neighbours of (x, y), straight alpha;
// transparent black when the 2 x 2 block leaves the image (so the last row and
// column themselves read as transparent) or the position is not a number.
inline Rgba bilinear_interpolate(const RgbaFloatImage& src, float x, float y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return {0, 0, 0, 0};
  const float flx = std::floor(x), fly = std::floor(y);
  const int64_t x0 = floor_i(x), y0 = floor_i(y);
  if (x0 < 0 || y0 < 0 || x0 + 1 >= int64_t(src.width) || y0 + 1 >= int64_t(src.height)) return {0, 0, 0, 0};
  const float fx = x - flx, fy = y - fly;
  const float* top = src.px(uint32_t(x0), uint32_t(y0));
  const float* bottom = src.px(uint32_t(x0), uint32_t(y0 + 1));
  return bilinear_mix(top, top + 4, bottom, bottom + 4, fx, fy);
}

}  // namespace ops::geometry
