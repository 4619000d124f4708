/*
 * Implements De-Interlace and NTSC Colors on a crop of the source over `area`, overwriting only
 * the pixels each filter changes, so every other pixel keeps its source values. deinterlace
 * rebuilds alternate rows of the bounds from neighbouring source rows, reading `image` and never
 * its own output. ntsc converts each pixel to YIQ and scales down its chroma when luma plus or
 * minus chroma leaves the allowed range.
 */
#include "ornifex/algo/video.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "ornifex/raster/surface.h"

namespace ornifex_algo::video {

std::vector<float> deinterlace(const Image& image, const Rect& area, const TileContext& ctx, bool even,
                               bool interpolate) {
  std::vector<float> out = Image::crop(image, area);
  const std::size_t ch = image.channels;
  // acc holds at most 8 values, so wider pixels return the crop untouched.
  if (ch == 0 || ch > 8) return out;
  const Rect& b = ctx.bounds;
  const bool alpha = ctx.has_alpha != 0;
  const std::size_t w = area.width();
  for (int64_t y = std::max(area.y0, b.y0); y < std::min(area.y1, b.y1); ++y) {
    // The offset from the bounds top is never negative here; rows with offsets 0, 2, ... are
    // rebuilt when `even` is false, offsets 1, 3, ... when it is true.
    if ((y - b.y0) % 2 != (even ? 1 : 0)) continue;
    const bool below = y + 1 < b.y1;
    int64_t rows[2];
    std::size_t count = 0;
    // The top row has no row above, so it copies the row below; a one-row bounds leaves it as it
    // is.
    if (y == b.y0) {
      if (!below) continue;
      rows[count++] = y + 1;
    } else {
      rows[count++] = y - 1;
      // On the last row only the row above remains, so interpolation falls back to duplication
      // there.
      if (interpolate && below) rows[count++] = y + 1;
    }
    // Each source row's weight: 1 for one row, 0.5 for two.
    const float M = 1.0f / float(count);
    for (int64_t x = std::max(area.x0, b.x0); x < std::min(area.x1, b.x1); ++x) {
      float acc[8] = {};
      for (std::size_t r = 0; r < count; ++r) {
        const float* p = image.find(x, rows[r]);
        // A null pixel drops that row's share from the sum.
        if (!p) continue;
        if (alpha) {
          // Colour is weighted by alpha; rows of alpha 1 and 0 give alpha 0.5 and, after the
          // division below, exactly the opaque row's colour.
          const float wa = M * p[ch - 1];
          for (std::size_t c = 0; c + 1 < ch; ++c) acc[c] += wa * p[c];
          acc[ch - 1] += wa;
        } else {
          for (std::size_t c = 0; c < ch; ++c) acc[c] += M * p[c];
        }
      }
      if (alpha) {
        const float A = acc[ch - 1];
        // A result with alpha near zero gets zero colour rather than a division by almost nothing.
        for (std::size_t c = 0; c + 1 < ch; ++c) acc[c] = A > 1e-7f ? acc[c] / A : 0.0f;
      }
      std::copy(acc, acc + ch, out.data() + (std::size_t(y - area.y0) * w + std::size_t(x - area.x0)) * ch);
    }
  }
  return out;
}

std::vector<float> ntsc(const Image& image, const Rect& area, uint8_t model, bool has_alpha) {
  std::vector<float> out = Image::crop(image, area);
  const std::size_t ch = image.channels;
  if (ch == 0) return out;
  // Describes the pixel as float samples of `model`, with alpha when has_alpha, for the RGBA
  // conversions.
  const ornifex_color::PixelFormat f{uint8_t(has_alpha ? 1 : 0), ornifex_color::SampleType::F32, model};
  // Model 3 with three or more channels is read and written as RGB directly, without the
  // conversions.
  const bool rgb_model = model == 3 && ch >= 3;
  // Luma plus or minus chroma amplitude allowed: 112.5 / 92.5 and -27.5 / 92.5.
  constexpr float kHigh = 1.2162162f, kLow = -0.2972973f;
  for (std::size_t i = 0; i + ch <= out.size(); i += ch) {
    float* p = out.data() + i;
    std::array<float, 4> rgba{};
    if (rgb_model) rgba = {p[0], p[1], p[2], 1.0f};
    else rgba = ornifex_raster::to_rgba(f, p);
    const float R = rgba[0], G = rgba[1], B = rgba[2];
    const float I = (0.595716f * R + -0.274453f * G) + -0.321263f * B;
    const float Q = 0.311135f * B + (0.211456f * R + -0.522591f * G);
    const float C = std::sqrt(I * I + Q * Q);
    // Pixels without chroma, or with NaN chroma, cannot be helped by scaling and are skipped.
    if (!(C > 1e-7f)) continue;
    const float Y = (0.587f * G + 0.299f * R) + 0.114f * B;
    float s = 1.0f;
    // s puts Y + C on kHigh; Y 0.9 and C 0.5 give s = (1.2162 - 0.9) / 0.5, about 0.63.
    if (Y + C > kHigh) s = std::clamp((kHigh - Y) / C, 0.0f, 1.0f);
    // The lower limit can only shrink s further; a Y below kLow gives 0.
    if (Y - C < kLow) s = std::min(s, std::max((Y - kLow) / C, 0.0f));
    if (s >= 1.0f) continue;
    const float i2 = I * s, q2 = Q * s;
    const float r = q2 * 0.621f + (Y + i2 * 0.9563f);
    const float g = (Y + i2 * -0.2721f) + q2 * -0.6474f;
    const float b = q2 * 1.7046f + (Y + i2 * -1.107f);
    if (rgb_model) {
      p[0] = r, p[1] = g, p[2] = b;
    } else {
      float buf[8];
      const std::size_t n = ornifex_raster::from_rgba_into(has_alpha, model, {r, g, b, rgba[3]}, buf);
      // Writes no more values than both the conversion produced and the pixel holds.
      std::copy(buf, buf + std::min(n, ch), p);
    }
  }
  return out;
}

}  // namespace ornifex_algo::video
