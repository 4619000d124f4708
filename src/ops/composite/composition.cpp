/*
 * Blending has two steps: with_mode turns a runtime mode code into a compile-time constant once
 * per call, and mode_result gives that mode's per-channel value, instantiated for float and for
 * double. blend_channel returns one such value. blend_at clips the top image to the base, then
 * runs the overlap rows on the shared pool and mixes each mode's result with the base pixel by
 * factor, or composites Over. mask and premultiply_alpha scale channels pixel by pixel. Each float
 * result is paired with a double recomputation that is handed to finite_or.
 */
#include "ops/composite/composition.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "base/parallel.h"
#include "ops/image/luma.h"
#include "ops/image/pixel_math.h"
#include "ops/image/row_pass.h"

namespace ops::composition {

namespace {

// One mode's per-channel result; the mode is fixed per call so the row loop
// carries no dispatch. In 32-bit floats, or in 64 bits for a result that
// overflows a float.
template <BlendMode M, typename T>
inline T mode_result(T a, T b) {
  if constexpr (M == BlendMode::Screen) {
    return a + b - a * b;
  } else if constexpr (M == BlendMode::Multiply) {
    return a * b;
  } else if constexpr (M == BlendMode::Overlay) {
    // Overlay is HardLight with the roles swapped: the base value a picks the branch. Example: a =
    // 0.75, b = 0.4 gives l = 0.5 and a result of 0.4 + 0.5 - 0.2 = 0.7.
    if (a <= T(0.5)) return a * (T(2) * b);
    const T l = T(2) * a - T(1);
    return (b + l) - b * l;
  } else if constexpr (M == BlendMode::SoftLight) {
    if (b <= T(0.5)) return (T(2) * a) * b + (a * a) * (T(1) - T(2) * b);
    // fmax keeps the square root off negative bases, so a negative a with b above 0.5 gives no NaN
    // from the root.
    return (T(2) * a) * (T(1) - b) + std::sqrt(std::fmax(a, T(0))) * (T(2) * b - T(1));
  } else if constexpr (M == BlendMode::HardLight) {
    if (b <= T(0.5)) return (T(2) * a) * b;
    const T l = T(2) * b - T(1);
    return a + l - a * l;
  } else if constexpr (M == BlendMode::ColorDodge) {
    // Testing the base first keeps 0 for a base at or below 0 even when b is 1. The b >= 1 test
    // comes before the division so 1 - b is never 0 there. Example: a = 0.3, b = 0.5 gives 0.6.
    if (a <= T(0)) return T(0);
    if (b >= T(1)) return T(1);
    return std::fmin(a / (T(1) - b), T(1));
  } else if constexpr (M == BlendMode::ColorBurn) {
    // Example: a = 0.6, b = 0.8 gives 1 - min(0.4 / 0.8, 1) = 0.5. The b <= 0 test comes before
    // the division by b.
    if (a >= T(1)) return T(1);
    if (b <= T(0)) return T(0);
    return T(1) - std::fmin((T(1) - a) / b, T(1));
  } else if constexpr (M == BlendMode::Difference) {
    return std::fabs(a - b);
  } else if constexpr (M == BlendMode::Exclusion) {
    return (a + b) - (T(2) * a) * b;
  } else {
    return b;  // Normal
  }
}

// Calls fn with the mode as a compile-time constant; unknown codes are Normal.
template <typename F>
decltype(auto) with_mode(uint32_t mode, F&& fn) {
  switch (static_cast<BlendMode>(mode)) {
    case BlendMode::Screen: return fn(std::integral_constant<BlendMode, BlendMode::Screen>{});
    case BlendMode::Multiply: return fn(std::integral_constant<BlendMode, BlendMode::Multiply>{});
    case BlendMode::Overlay: return fn(std::integral_constant<BlendMode, BlendMode::Overlay>{});
    case BlendMode::SoftLight: return fn(std::integral_constant<BlendMode, BlendMode::SoftLight>{});
    case BlendMode::HardLight: return fn(std::integral_constant<BlendMode, BlendMode::HardLight>{});
    case BlendMode::ColorDodge: return fn(std::integral_constant<BlendMode, BlendMode::ColorDodge>{});
    case BlendMode::ColorBurn: return fn(std::integral_constant<BlendMode, BlendMode::ColorBurn>{});
    case BlendMode::Difference: return fn(std::integral_constant<BlendMode, BlendMode::Difference>{});
    case BlendMode::Exclusion: return fn(std::integral_constant<BlendMode, BlendMode::Exclusion>{});
    // Over has no per-channel formula: mode_result returns b for it as for Normal, and only
    // blend_at gives it its own branch.
    case BlendMode::Over: return fn(std::integral_constant<BlendMode, BlendMode::Over>{});
    default: return fn(std::integral_constant<BlendMode, BlendMode::Normal>{});
  }
}

}  // namespace

float blend_channel(uint32_t mode, float a, float b) {
  return with_mode(mode, [&](auto m) { return mode_result<decltype(m)::value, float>(a, b); });
}

void blend_at(RgbaFloatImage& base, const RgbaFloatImage& top, int32_t x, int32_t y, uint32_t mode,
              float factor) {
  if (!detail::has_pixels(base) || !detail::has_pixels(top)) return;
  // The rectangle in 64 bits: the same as 32-bit arithmetic wherever that does
  // not overflow, and correct where it would.
  const int64_t x0 = std::max<int64_t>(x, 0);
  // Example: base 100 wide, top 50 wide. At x = 80 columns 80..99 change; at x = -20 columns 0..29
  // change.
  const int64_t x1 = std::min<int64_t>(base.width, int64_t(x) + top.width);
  const int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t y1 = std::min<int64_t>(base.height, int64_t(y) + top.height);
  // A top placed wholly off the base, or with no overlap at all, returns before any row is
  // touched.
  if (x0 >= x1 || y0 >= y1) return;

  // A factor far beyond 0..1 extrapolates; where a result overflows a float
  // on the way it is taken in 64 bits (finite_or), so finite factors and
  // values never write an infinite or NaN value.
  const float f = factor;
  const double fd = f;
  // The mode is dispatched once, outside the row loop, so each pixel runs the chosen instantiation
  // with no switch.
  with_mode(mode, [&](auto m) {
    constexpr BlendMode kMode = decltype(m)::value;
    quiba::pool::parallel_for(std::size_t(y0), std::size_t(y1), [&](std::size_t j) {
      float* brow = base.row(uint32_t(j));
      // j - y stays within 0..top.height - 1 because y0..y1 was clipped to the top's rows. Each
      // task writes only base row j.
      const float* trow = top.row(uint32_t(int64_t(j) - y));
      for (int64_t i = x0; i < x1; ++i) {
        float* p = brow + std::size_t(i) * 4;
        const float* q = trow + std::size_t(i - x) * 4;
        if constexpr (kMode == BlendMode::Over) {
          // Straight-alpha source-over: ea is the top's alpha scaled by factor, and ao is the
          // combined alpha. Example: top alpha 1, f = 0.5 and base alpha 1 give ea = 0.5 and ao =
          // 1, so the colour lands halfway between top and base.
          const float ea = q[3] * f;
          const float ba = p[3];
          const float ao = ea + ba * (1.0f - ea);
          // A combined alpha at or below 1e-6 leaves the whole pixel unchanged instead of dividing
          // by almost nothing.
          if (ao > 1e-6f) {
            const double ea_d = double(q[3]) * fd;
            // The double alpha is floored at 1e-6 so the fallback division never divides by zero.
            const double ao_d = std::max(ea_d + ba * (1.0 - ea_d), 1e-6);
            for (int c = 0; c < 3; ++c) {
              const float v = p[c];
              p[c] = finite_or((q[c] * ea + (1.0f - ea) * (ba * v)) / ao,
                               [&] { return (q[c] * ea_d + (1.0 - ea_d) * (ba * double(v))) / ao_d; });
            }
            p[3] = finite_or(ao, [&] { return ao_d; });
          }
        } else {
          for (int c = 0; c < 3; ++c) {
            const float v = p[c];
            const float mr = mode_result<kMode, float>(v, q[c]);
            // f = 1 gives the mode's result, f = 0 keeps the base, and values between interpolate.
            // Example: Multiply with v = 0.5, q = 0.4 and f = 0.5 gives 0.5 * 0.2 + 0.5 * 0.5 =
            // 0.35.
            p[c] = finite_or(f * mr + (1.0f - f) * v, [&] {
              // The float mode result is reused when it is finite; otherwise the mode is
              // recomputed in doubles.
              const double mr_d = std::isfinite(mr) ? double(mr) : mode_result<kMode, double>(v, q[c]);
              return fd * mr_d + (1.0 - fd) * v;
            });
          }
          const float a = p[3];
          // For every mode except Over, alpha moves linearly toward the top's alpha by the same
          // factor.
          p[3] = finite_or(a * (1.0f - f) + f * q[3], [&] { return a * (1.0 - fd) + fd * q[3]; });
        }
      }
    });
  });
}

std::optional<std::string> mask(RgbaFloatImage& image, const RgbaFloatImage& mask_image) {
  // Sizes are compared before the empty check, so differing sizes report the mismatch even when
  // one image is empty.
  if (image.width != mask_image.width || image.height != mask_image.height)
    return std::string(kMaskSizeMismatch);
  if (!detail::has_pixels(image) || !detail::has_pixels(mask_image)) return std::nullopt;
  const uint32_t w = image.width;
  detail::for_each_row(image, [&](float* row, uint32_t y) {
    const float* mrow = mask_image.row(y);
    for (uint32_t x = 0; x < w; ++x) {
      const float* q = mrow + std::size_t(x) * 4;
      // The mask pixel's luma scales all four channels, alpha included; the mask's own alpha is
      // never read.
      const float m = luma(q[0], q[1], q[2]);
      float* p = row + std::size_t(x) * 4;
      p[0] = p[0] * m;
      p[1] = p[1] * m;
      p[2] = p[2] * m;
      p[3] = p[3] * m;
    }
  });
  return std::nullopt;
}

void premultiply_alpha(RgbaFloatImage& image) {
  detail::for_each_pixel(image, [](float* p) {
    // Alpha is read once and never rewritten. Example: r = 0.8 with a = 0.5 becomes 0.4.
    const float a = p[3];
    for (int c = 0; c < 3; ++c) {
      const float v = p[c];
      p[c] = finite_or(v * a, [=] { return double(v) * a; });
    }
  });
}

}  // namespace ops::composition
