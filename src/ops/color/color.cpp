/*
 * Implements the in-place colour and tone operations. Most per-pixel formulas are computed first
 * in 32-bit floats and handed to finite_or together with a 64-bit form of the same formula, for
 * when the 32-bit result is not finite. Whole-image values (the contrast pivot, the hue matrix and
 * the jitter draws) are computed once before the row pass, so each pixel depends only on itself.
 * color_jitter chains the brightness, contrast, saturation and hue passes, and adjust_alpha_listed
 * feeds adjust_alpha.
 */
#include "ops/color/color.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/saturate.h"
#include "base/random.h"
#include "ops/image/luma.h"
#include "ops/image/pixel_math.h"
#include "ops/image/row_pass.h"

namespace ops::color {
namespace {

using detail::for_each_pixel;
using detail::for_each_row;
using detail::has_pixels;

// Coefficients of a rotation about the grey axis. The three rows are the same values shifted, (a,
// b, d), (d, a, b), (b, d, a), and each row sums to 1, so grey pixels keep their value.
struct HueMatrix {
  float a, b, d;
};

HueMatrix hue_matrix(float degrees) {
  // A whole turn changes nothing; turned into radians a huge angle would
  // overflow and give NaN coefficients.
  degrees = static_cast<float>(std::fmod(double(degrees), 360.0));
  const float theta = degrees * 3.1415927f / 180.0f;
  const float s = std::sin(theta);
  const float co = std::cos(theta);
  // At 120 degrees: cos is -0.5, k is 0.5, a is 0, b is 0 and d is 1, so red moves into green,
  // green into blue and blue into red.
  const float k = (1.0f - co) / 3.0f;
  const float a = co + k;
  const float e = s * 0.57735026f;  // 1/sqrt(3)
  return {a, k - e, k + e};
}

// The sampling range of one jitter step, or false when it cannot be sampled.
bool jitter_range(float magnitude, bool symmetric, float& low, float& high) {
  // Rejects zero, negative and NaN magnitudes.
  if (!(magnitude > 0.0f)) return false;
  low = symmetric ? -magnitude : 1.0f - magnitude;
  high = symmetric ? magnitude : 1.0f + magnitude;
  // A tiny factor magnitude such as 1e-9 rounds both 1 - m and 1 + m to 1, leaving an empty range.
  // A magnitude near the largest float makes the width overflow, which the finiteness test
  // catches.
  if (!(low < high)) return false;
  return std::isfinite(high - low);
}

}  // namespace

PixelSpan alpha_rect_span(const AlphaRect& rect, uint32_t width, uint32_t height) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  // Negative and NaN positions become 0 through the saturating conversion.
  PixelSpan span;
  // With x 0.25 and w 0.5 on a width of 100, the span covers columns 25 to 75. Only the far edges
  // are capped at the image size; a start past them gives an empty span, which adjust_alpha skips.
  span.x0 = quiba::sat_round<uint64_t>(rect.x * w);
  span.y0 = quiba::sat_round<uint64_t>(rect.y * h);
  span.x1 = std::min<uint64_t>(width, quiba::sat_round<uint64_t>((rect.x + rect.w) * w));
  span.y1 = std::min<uint64_t>(height, quiba::sat_round<uint64_t>((rect.y + rect.h) * h));
  return span;
}

float contrast_pivot(const RgbaFloatImage& image) {
  const std::size_t n = image.pixel_count();
  if (image.data.size() != n * 4) return 0.0f / static_cast<float>(3 * static_cast<uint64_t>(n));
  float sum = 0.0f;
  const float* p = image.data.data();
  for (std::size_t i = 0; i < n; ++i, p += 4) sum += (p[0] + p[1]) + p[2];
  // The 64-bit mean is recomputed from scratch only when the 32-bit one is not finite, so the
  // usual result keeps the float summation order.
  return finite_or(sum / static_cast<float>(3 * static_cast<uint64_t>(n)), [&] {
    double wide = 0.0;
    const float* q = image.data.data();
    for (std::size_t i = 0; i < n; ++i, q += 4) wide += (double(q[0]) + q[1]) + q[2];
    return wide / (3.0 * static_cast<double>(n));
  });
}

void brightness(RgbaFloatImage& image, float factor) {
  for_each_pixel(image, [factor](float* p) {
    for (int c = 0; c < 3; ++c) {
      const float v = p[c];
      p[c] = finite_or(v * factor, [=] { return double(v) * factor; });
    }
  });
}

void contrast(RgbaFloatImage& image, float factor) {
  if (!has_pixels(image)) return;
  const float m = contrast_pivot(image);
  for_each_pixel(image, [m, factor](float* p) {
    for (int c = 0; c < 3; ++c) {
      const float v = p[c];
      // A factor of 1 leaves a channel as it is, and 0 sets it to the pivot. With pivot 0.5 and
      // factor 2, a channel of 0.75 becomes 1.0.
      p[c] = finite_or(m + factor * (v - m), [=] { return m + double(factor) * (double(v) - m); });
    }
  });
}

void saturation(RgbaFloatImage& image, float factor) {
  for_each_pixel(image, [factor](float* p) {
    // The channels are copied before any is written, so all three use the luma of the original
    // pixel, and factor 0 turns the pixel grey at that luma.
    const float r = p[0], g = p[1], b = p[2];
    const float l = luma(r, g, b);
    for (int c = 0; c < 3; ++c) {
      const float v = p[c];
      p[c] = finite_or(l + factor * (v - l), [=] {
        const double wl = luma_wide(r, g, b);
        return wl + double(factor) * (double(v) - wl);
      });
    }
  });
}

void hue(RgbaFloatImage& image, float degrees) {
  if (!has_pixels(image)) return;
  const HueMatrix m = hue_matrix(degrees);
  for_each_pixel(image, [m](float* p) {
    const float r = p[0], g = p[1], b = p[2];
    // One row of the rotation, 32-bit first.
    auto row = [=](float x, float y, float z) {
      return finite_or(x * r + y * g + z * b, [=] { return double(x) * r + double(y) * g + double(z) * b; });
    };
    // Each row reads the copies taken above, never a channel that was just written.
    p[0] = row(m.a, m.b, m.d);
    p[1] = row(m.d, m.a, m.b);
    p[2] = row(m.b, m.d, m.a);
  });
}

void invert(RgbaFloatImage& image) {
  for_each_pixel(image, [](float* p) {
    p[0] = 1.0f - p[0];
    p[1] = 1.0f - p[1];
    p[2] = 1.0f - p[2];
  });
}

void grayscale(RgbaFloatImage& image) {
  for_each_pixel(image, [](float* p) {
    const float r = p[0], g = p[1], b = p[2];
    const float l = finite_or(luma(r, g, b), [=] { return luma_wide(r, g, b); });
    p[0] = l;
    p[1] = l;
    p[2] = l;
  });
}

void threshold(RgbaFloatImage& image, float value) {
  for_each_pixel(image, [value](float* p) {
    const float v = luma(p[0], p[1], p[2]) >= value ? 1.0f : 0.0f;  // NaN luma gives 0
    p[0] = v;
    p[1] = v;
    p[2] = v;
    p[3] = 1.0f;
  });
}

void smoothstep(RgbaFloatImage& image, float lo, float hi) {
  const float span = hi - lo;
  // Edges whose distance overflows in 32 bits are measured in 64.
  const bool wide = !std::isfinite(span);
  for_each_pixel(image, [lo, hi, span, wide](float* p) {
    for (int c = 0; c < 3; ++c) {
      const float v = p[c];
      auto wide_t = [=] { return (double(v) - lo) / (double(hi) - lo); };
      float t;
      // With equal edges, a channel below lo gives 0 and any other gives 1. Only NaN reaches the
      // last branch, and it stays NaN because the clamps below let it through.
      if (span == 0.0f) t = v < lo ? 0.0f : v >= lo ? 1.0f : v;  // a step at equal edges
      else t = wide ? quiba::sat_float(wide_t()) : finite_or((v - lo) / span, wide_t);
      if (t < 0.0f) t = 0.0f;
      if (t > 1.0f) t = 1.0f;
      // With lo 0, hi 1 and a channel of 0.25, t is 0.25 and the result is 0.15625. Swapped edges
      // invert the ramp: with lo 1 and hi 0, a channel of 0.25 gives t 0.75.
      p[c] = t * t * (3.0f - 2.0f * t);
    }
  });
}

void shadows_highlights(RgbaFloatImage& image, float shadows, float highlights) {
  for_each_pixel(image, [shadows, highlights](float* p) {
    const float r = p[0], g = p[1], b = p[2];
    const float l = luma(r, g, b);
    const float inv = 1.0f - l;
    // Pure black is lifted by shadows, pure white by highlights, and a luma of 0.5 by a quarter of
    // their sum. The same delta goes to all three channels.
    const float delta = finite_or(highlights * (l * l) + shadows * (inv * inv), [=] {
      const double wl = luma_wide(r, g, b), winv = 1.0 - wl;
      return highlights * (wl * wl) + shadows * (winv * winv);
    });
    for (int c = 0; c < 3; ++c) p[c] = clamp01(p[c] + delta);
  });
}

void tint(RgbaFloatImage& image, float r, float g, float b, float strength) {
  if (!has_pixels(image)) return;
  const float s = clamp01(strength);
  const float keep = 1.0f - s;
  const float col[3] = {r * s, g * s, b * s};
  for_each_pixel(image, [&col, keep](float* p) {
    // With strength 0.25, a target channel of 1 and a pixel channel of 0.2, the result is 0.25 +
    // 0.15 = 0.4.
    for (int c = 0; c < 3; ++c) p[c] = clamp01(col[c] + p[c] * keep);
  });
}

void remove_white_background(RgbaFloatImage& image, float threshold, float feather) {
  if (!has_pixels(image)) return;
  // fmax ignores a NaN operand, as the bounds require.
  const float lo = std::fmax(threshold - feather, 0.0f);
  const float den = std::fmax(threshold - lo, 0.000001f);
  for_each_pixel(image, [threshold, lo, den](float* p) {
    const float l = luma(p[0], p[1], p[2]);
    float a = p[3];
    // Alpha falls linearly from its own value at lo to 0 at threshold. With threshold 0.9 and
    // feather 0.1, lo is 0.8 and a luma of 0.85 halves alpha. A feather of 0 or less leaves only
    // the hard cut. Every pixel's alpha is clamped, whether touched or not.
    if (l >= threshold) {
      a = 0.0f;
    } else if (l > lo) {
      const float old = a;
      a = finite_or(old * (threshold - l) / den, [=] { return double(old) * (double(threshold) - l) / den; });
    }
    p[3] = clamp01(a);
  });
}

void vignette(RgbaFloatImage& image, float strength) {
  if (!has_pixels(image)) return;
  const uint32_t w = image.width;
  const float cx = static_cast<float>(image.width) * 0.5f;
  const float cy = static_cast<float>(image.height) * 0.5f;
  const float dmax = std::sqrt(cx * cx + cy * cy);
  for_each_row(image, [=](float* row, uint32_t y) {
    const float dy = static_cast<float>(y) - cy;
    for (uint32_t x = 0; x < w; ++x) {
      const float dx = static_cast<float>(x) - cx;
      // d is the distance from the centre over half the diagonal, and it is 1 at pixel (0, 0).
      // Along a smooth step, the gain falls from 1 at the centre to 1 - strength there.
      const float d = std::sqrt(dy * dy + dx * dx) / dmax;
      // g is floored at 0 but not capped, so a negative strength brightens toward the edges.
      float g = 1.0f - strength * (d * d) * (3.0f - 2.0f * d);
      if (!(g > 0.0f)) g = 0.0f;  // also a NaN g
      float* p = row + std::size_t(x) * 4;
      for (int c = 0; c < 3; ++c) {
        const float v = p[c];
        p[c] = finite_or(v * g, [=] { return double(v) * g; });
      }
    }
  });
}

void adjust_alpha(RgbaFloatImage& image, int32_t mode, const std::optional<AlphaRect>& rect,
                  float value) {
  if (!has_pixels(image)) return;
  if (mode != int32_t(AlphaMode::Set) && mode != int32_t(AlphaMode::Mul) &&
      mode != int32_t(AlphaMode::Add))
    return;
  PixelSpan span{0, 0, image.width, image.height};
  if (rect) span = alpha_rect_span(*rect, image.width, image.height);
  if (span.x0 >= span.x1 || span.y0 >= span.y1) return;
  const auto amode = static_cast<AlphaMode>(mode);
  const std::size_t x0 = span.x0, x1 = span.x1;
  // Each row of the span is one iteration, so no two threads write the same pixel.
  quiba::pool::parallel_for(span.y0, span.y1, [&](std::size_t y) {
    float* row = image.row(static_cast<uint32_t>(y));
    for (std::size_t x = x0; x < x1; ++x) {
      float& a = row[x * 4 + 3];
      // Set stores the value unclamped, while Mul and Add clamp the result to 0..1.
      switch (amode) {
        case AlphaMode::Set: a = value; break;
        case AlphaMode::Mul: a = clamp01(a * value); break;
        case AlphaMode::Add: a = clamp01(a + value); break;
      }
    }
  });
}

float uniform_from_word(uint32_t word, float low, float high) {
  // The word 0x80000000 keeps only the top mantissa bit, giving 1.5, so the result is the midpoint
  // of low and high.
  const float unit = std::bit_cast<float>((word >> 9) | 0x3F800000u) - 1.0f;
  return unit * (high - low) + low;
}

void color_jitter(RgbaFloatImage& image, float mb, float mc, float ms, float mh) {
  color_jitter(image, mb, mc, ms, mh, [] { return quiba::random::thread_generator().next_u32(); });
}

void color_jitter(RgbaFloatImage& image, float mb, float mc, float ms, float mh,
                  const WordSource& next_word) {
  float low = 0, high = 0;
  // Every draw happens here on the calling thread, before the parallel pass it feeds.
  if (jitter_range(mb, false, low, high)) brightness(image, uniform_from_word(next_word(), low, high));
  if (jitter_range(mc, false, low, high)) contrast(image, uniform_from_word(next_word(), low, high));
  if (jitter_range(ms, false, low, high)) saturation(image, uniform_from_word(next_word(), low, high));
  if (jitter_range(mh, true, low, high)) hue(image, uniform_from_word(next_word(), low, high));
}

void adjust_alpha_listed(RgbaFloatImage& image, float value, int32_t mode, std::span<const float> rect) {
  std::optional<AlphaRect> r;
  if (rect.size() == 4) r = AlphaRect{rect[0], rect[1], rect[2], rect[3]};
  adjust_alpha(image, mode, r, value);
}

}  // namespace ops::color
