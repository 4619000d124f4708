/*
 * Implements two tile filters that start from Image::crop of the tile and rewrite only its colour
 * samples, so alpha keeps its source value. custom reads its neighbours from the whole source
 * through find, so taps may reach outside the tile. hsb_hsl reads each pixel as RGBA, decodes it
 * from input_mode to RGB, re-encodes it into row_order and writes it back in the tile's own
 * layout.
 */
#include "ornifex/algo/other2.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/saturate.h"
#include "ornifex/raster/surface.h"

namespace ornifex_algo::other2 {

std::vector<float> custom(const Image& image, const Rect& area, bool has_alpha, std::span<const float> kernel,
                          float scale, float offset) {
  std::vector<float> out = Image::crop(image, area);
  struct Tap {
    int32_t dx, dy;
    float w;
  };
  std::vector<Tap> taps;
  // Kernel index i maps to dx = i % 5 - 2, dy = i / 5 - 2, e.g. i = 7 gives (0, -1), the pixel
  // above; entries past 25 are ignored and zero weights are dropped so they cost nothing.
  for (std::size_t i = 0; i < kernel.size() && i < 25; ++i)
    if (kernel[i] != 0.0f) taps.push_back({int32_t(i % 5) - 2, int32_t(i / 5) - 2, kernel[i]});
  const std::size_t ch = image.channels;
  const std::size_t colour = ch - (has_alpha && ch > 0 ? 1 : 0);
  if (taps.empty() || colour == 0) return out;
  const float div = scale == 0.0f ? 1.0f : scale;
  const float add = offset / 255.0f;
  const std::size_t w = area.width();
  for (int64_t y = area.y0; y < area.y1; ++y) {
    for (int64_t x = area.x0; x < area.x1; ++x) {
      float* o = out.data() + (std::size_t(y - area.y0) * w + std::size_t(x - area.x0)) * ch;
      for (std::size_t c = 0; c < colour; ++c) {
        float sum = 0.0f;
        for (const Tap& t : taps) {
          // A tap whose pixel find does not return counts as zero, so near the source edge the sum
          // loses those weights.
          const float* p = image.find(x + t.dx, y + t.dy);
          sum += t.w * (p ? p[c] : 0.0f);
        }
        // Example: only the centre weight 2, scale 4, offset 51 gives 0.2 + v / 2.
        o[c] = add + sum / div;
      }
    }
  }
  return out;
}

namespace {

float unit(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// HSB (mode 1) or HSL (mode 2) to RGB; RGB (0) passes through.
std::array<float, 3> decode(uint8_t mode, const std::array<float, 3>& v) {
  if (mode != 1 && mode != 2) return v;
  const float h = v[0], s = v[1], third = v[2];
  float C, m;
  if (mode == 1) {
    C = third * s;
    m = third - C;
  } else {
    // HSL: chroma shrinks towards both ends of lightness and m centres the channels on it; L 0.5
    // with s 1 gives C 1, m 0.
    C = (1.0f - std::fabs(2.0f * third - 1.0f)) * s;
    m = third - C / 2.0f;
  }
  // Hue wraps into [0, 1) before scaling to sextants, e.g. h 1.25 gives H6 1.5; the clamp below
  // sends an H6 that rounds up to 6 into the last sextant.
  const float H6 = (h - std::floor(h)) * 6.0f;
  const float X = C * (1.0f - std::fabs(std::fmod(H6, 2.0f) - 1.0f));
  float r, g, b;
  switch (std::clamp(quiba::sat_cast<int>(std::floor(H6)), 0, 5)) {
    case 0: r = C, g = X, b = 0.0f; break;
    case 1: r = X, g = C, b = 0.0f; break;
    case 2: r = 0.0f, g = C, b = X; break;
    case 3: r = 0.0f, g = X, b = C; break;
    case 4: r = X, g = 0.0f, b = C; break;
    default: r = C, g = 0.0f, b = X; break;
  }
  return {r + m, g + m, b + m};
}

// RGB to HSB (mode 1) or HSL (mode 2); RGB (0) passes through.
std::array<float, 3> encode(uint8_t mode, const std::array<float, 3>& rgb) {
  if (mode != 1 && mode != 2) return rgb;
  const float R = rgb[0], G = rgb[1], B = rgb[2];
  const float mx = std::max(std::max(R, G), B), mn = std::min(std::min(R, G), B);
  const float d = mx - mn;
  float hue = 0.0f;
  if (d > 0.0f) {
    if (mx == R) {
      hue = std::fmod((G - B) / d, 6.0f);
      if (hue < 0.0f) hue += 6.0f;
    } else if (mx == G) {
      hue = (B - R) / d + 2.0f;
    } else {
      hue = (R - G) / d + 4.0f;
    }
  }
  hue /= 6.0f;
  if (mode == 1) return {hue, mx <= 0.0f ? 0.0f : d / mx, mx};
  const float l = (mx + mn) / 2.0f;
  // The 1e-7 floor keeps the divisor positive when l reaches 0 or 1, and the result is capped at
  // 1.
  float s = d > 0.0f ? d / std::max(1.0f - std::fabs(2.0f * l - 1.0f), 1e-7f) : 0.0f;
  return {hue, std::min(s, 1.0f), l};
}

}  // namespace

std::vector<float> hsb_hsl(const Image& image, const Rect& area, uint8_t model, bool has_alpha, uint8_t input_mode,
                           uint8_t row_order) {
  std::vector<float> out = Image::crop(image, area);
  const std::size_t ch = image.channels;
  if (input_mode == row_order || ch == 0) return out;
  const ornifex_color::PixelFormat f{uint8_t(has_alpha ? 1 : 0), ornifex_color::SampleType::F32, model};
  // Model 3 with three or more channels reads and writes the first three samples directly,
  // skipping the RGBA conversion and leaving the rest untouched.
  const bool rgb_model = model == 3 && ch >= 3;
  for (std::size_t i = 0; i + ch <= out.size(); i += ch) {
    float* p = out.data() + i;
    std::array<float, 4> rgba{};
    if (rgb_model) rgba = {p[0], p[1], p[2], 1.0f};
    else rgba = ornifex_raster::to_rgba(f, p);
    // Example: HSB (1) to HSL (2) of (0, 1, 1) decodes to RGB (1, 0, 0) and encodes to (0, 1,
    // 0.5).
    const auto v = encode(row_order, decode(input_mode, {unit(rgba[0]), unit(rgba[1]), unit(rgba[2])}));
    if (rgb_model) {
      std::copy(v.begin(), v.end(), p);
    } else {
      float buf[8];
      const std::size_t n = ornifex_raster::from_rgba_into(has_alpha, model, {v[0], v[1], v[2], rgba[3]}, buf);
      std::copy(buf, buf + std::min(n, ch), p);
    }
  }
  return out;
}

}  // namespace ornifex_algo::other2
