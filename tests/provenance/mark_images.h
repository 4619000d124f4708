/*
 * Builds deterministic test photos and the transformed copies the detection tests read. Each
 * helper returns a new RgbaFloatImage and leaves its input as it was. Crop, resize and the JPEG
 * round trip go through the ops library, while the quarter turn, mirror and tilt move pixels
 * directly here. The same seed always gives the same photo.
 */
#pragma once
// Generated photo stand-ins for the mark tests, and the copies a marked
// photo goes through: quarter turns, mirrors, crops, scaling, JPEG, tilts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ops/codecs/io.h"
#include "ops/geometry/geometry.h"
#include "ops/image/rgba_image.h"

namespace mark_test {

using ops::RgbaFloatImage;

// Smooth shading, a few soft edges and fine grain: enough texture that the
// contrast mask varies the way it does on a real photo.
inline RgbaFloatImage photo(uint32_t w, uint32_t h, uint32_t seed = 1) {
  RgbaFloatImage img(w, h);
  // The seed is mixed into a 32-bit state. Seed 0 still starts at 1.
  uint32_t s = seed * 2654435761u + 1;
  auto noise = [&] {
    // Linear congruential step; unsigned arithmetic wraps mod 2^32.
    s = s * 1664525u + 1013904223u;
    // The top 24 bits divided by 2^24 fall in [0, 1), so the noise lies in [−0.5, 0.5) and the
    // grain below in [−0.025, 0.025).
    return static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
  };
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x) / static_cast<float>(w), fy = static_cast<float>(y) / static_cast<float>(h);
      // Two low-frequency waves give the shading, and the 0.1 step where fx + fy passes 1.1 gives
      // a sharp edge across the diagonal.
      const float base = 0.35f + 0.25f * std::sin(6.0f * fx + 2.0f * fy + static_cast<float>(seed)) +
                         0.15f * std::cos(9.0f * fy - 3.0f * fx) + (fx + fy > 1.1f ? 0.1f : 0.0f);
      const float grain = 0.05f * noise();
      float* p = img.px(x, y);
      // Offsetting red up and blue down tints the photo. Clamping keeps every channel in [0, 1],
      // and alpha is opaque.
      p[0] = std::clamp(base + grain + 0.05f, 0.0f, 1.0f);
      p[1] = std::clamp(base + grain, 0.0f, 1.0f);
      p[2] = std::clamp(base + grain - 0.08f, 0.0f, 1.0f);
      p[3] = 1.0f;
    }
  return img;
}

inline RgbaFloatImage rotated_cw(const RgbaFloatImage& in) {
  // Width and height swap for a quarter turn.
  RgbaFloatImage out(in.height, in.width);
  for (uint32_t y = 0; y < out.height; ++y)
    for (uint32_t x = 0; x < out.width; ++x) {
      // Output (x, y) takes input (y, H − 1 − x). For an input 3 rows high, output (0, 0) takes
      // input (0, 2), so the bottom-left corner ends at the top-left, which is a clockwise turn.
      const float* p = in.px(y, in.height - 1 - x);
      std::copy(p, p + 4, out.px(x, y));
    }
  return out;
}

inline RgbaFloatImage mirrored(const RgbaFloatImage& in) {
  RgbaFloatImage out(in.width, in.height);
  for (uint32_t y = 0; y < in.height; ++y)
    for (uint32_t x = 0; x < in.width; ++x) {
      // Column x takes column W − 1 − x, while rows stay in place.
      const float* p = in.px(in.width - 1 - x, y);
      std::copy(p, p + 4, out.px(x, y));
    }
  return out;
}

inline RgbaFloatImage cropped(const RgbaFloatImage& in, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  return *ops::geometry::crop(in, x, y, w, h);
}

inline RgbaFloatImage scaled(const RgbaFloatImage& in, uint32_t w, uint32_t h) {
  return *ops::geometry::resize(in, w, h, ops::geometry::ResizeMode::Bilinear);
}

inline RgbaFloatImage jpeg(const RgbaFloatImage& in, uint8_t quality) {
  // The quality goes to the JPEG encoder, and decoding the bytes back gives the lossy copy.
  ops::io::SaveOptions opts;
  opts.quality = quality;
  const auto bytes = ops::io::encode_image(in, ops::io::OutFormat::Jpeg, opts, nullptr);
  return *ops::io::read_image_from_bytes(bytes.bytes);
}

// Turned by `degrees` about the centre (bilinear), then the middle cut out so
// that no corner is empty.
inline RgbaFloatImage tilted(const RgbaFloatImage& in, float degrees) {
  // Converts degrees to radians for the rotation.
  const float a = degrees * 3.14159265f / 180.0f, c = std::cos(a), s = std::sin(a);
  // Keeps 80% of each side, truncated: 768 x 576 becomes 614 x 460.
  const uint32_t w = static_cast<uint32_t>(static_cast<float>(in.width) * 0.8f);
  const uint32_t h = static_cast<uint32_t>(static_cast<float>(in.height) * 0.8f);
  RgbaFloatImage out(w, h);
  const float cx = static_cast<float>(in.width) / 2, cy = static_cast<float>(in.height) / 2;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const float dx = static_cast<float>(x) - static_cast<float>(w) / 2, dy = static_cast<float>(y) - static_cast<float>(h) / 2;
      // Rotates the output pixel's offset from its own centre about the input's centre. The clamp
      // stops below width − 1, so x0 + 1 and y0 + 1 always index inside the input.
      const float sx = std::clamp(cx + c * dx - s * dy, 0.0f, static_cast<float>(in.width) - 1.001f);
      const float sy = std::clamp(cy + s * dx + c * dy, 0.0f, static_cast<float>(in.height) - 1.001f);
      const uint32_t x0 = static_cast<uint32_t>(sx), y0 = static_cast<uint32_t>(sy);
      const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
      for (int ch = 0; ch < 4; ++ch) {
        // Bilinear blend of the four neighbouring input pixels, weighted by the fractional
        // position.
        const float v = (1 - fy) * ((1 - fx) * in.px(x0, y0)[ch] + fx * in.px(x0 + 1, y0)[ch]) +
                        fy * ((1 - fx) * in.px(x0, y0 + 1)[ch] + fx * in.px(x0 + 1, y0 + 1)[ch]);
        out.px(x, y)[ch] = v;
      }
    }
  return out;
}

}  // namespace mark_test
