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
// carries no dispatch.
template <BlendMode M>
inline float mode_result(float a, float b) {
  if constexpr (M == BlendMode::Screen) {
    return a + b - a * b;
  } else if constexpr (M == BlendMode::Multiply) {
    return a * b;
  } else if constexpr (M == BlendMode::Overlay) {
    if (a <= 0.5f) return a * (2.0f * b);
    const float l = 2.0f * a - 1.0f;
    return (b + l) - b * l;
  } else if constexpr (M == BlendMode::SoftLight) {
    if (b <= 0.5f) return (2.0f * a) * b + (a * a) * (1.0f - 2.0f * b);
    return (2.0f * a) * (1.0f - b) + std::sqrt(std::fmax(a, 0.0f)) * (2.0f * b - 1.0f);
  } else if constexpr (M == BlendMode::HardLight) {
    if (b <= 0.5f) return (2.0f * a) * b;
    const float l = 2.0f * b - 1.0f;
    return a + l - a * l;
  } else if constexpr (M == BlendMode::ColorDodge) {
    if (a <= 0.0f) return 0.0f;
    if (b >= 1.0f) return 1.0f;
    return std::fmin(a / (1.0f - b), 1.0f);
  } else if constexpr (M == BlendMode::ColorBurn) {
    if (a >= 1.0f) return 1.0f;
    if (b <= 0.0f) return 0.0f;
    return 1.0f - std::fmin((1.0f - a) / b, 1.0f);
  } else if constexpr (M == BlendMode::Difference) {
    return std::fabs(a - b);
  } else if constexpr (M == BlendMode::Exclusion) {
    return (a + b) - (2.0f * a) * b;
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
    case BlendMode::Over: return fn(std::integral_constant<BlendMode, BlendMode::Over>{});
    default: return fn(std::integral_constant<BlendMode, BlendMode::Normal>{});
  }
}

}  // namespace

float blend_channel(uint32_t mode, float a, float b) {
  return with_mode(mode, [&](auto m) { return mode_result<decltype(m)::value>(a, b); });
}

void blend_at(RgbaFloatImage& base, const RgbaFloatImage& top, int32_t x, int32_t y, uint32_t mode,
              float factor) {
  if (!detail::has_pixels(base) || !detail::has_pixels(top)) return;
  // The rectangle in 64 bits: the same as 32-bit arithmetic wherever that does
  // not overflow, and correct where it would.
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t x1 = std::min<int64_t>(base.width, int64_t(x) + top.width);
  const int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t y1 = std::min<int64_t>(base.height, int64_t(y) + top.height);
  if (x0 >= x1 || y0 >= y1) return;

  const float f = factor;
  with_mode(mode, [&](auto m) {
    constexpr BlendMode kMode = decltype(m)::value;
    quiba::pool::parallel_for(std::size_t(y0), std::size_t(y1), [&](std::size_t j) {
      float* brow = base.row(uint32_t(j));
      const float* trow = top.row(uint32_t(int64_t(j) - y));
      for (int64_t i = x0; i < x1; ++i) {
        float* p = brow + std::size_t(i) * 4;
        const float* q = trow + std::size_t(i - x) * 4;
        if constexpr (kMode == BlendMode::Over) {
          const float ea = q[3] * f;
          const float ba = p[3];
          const float ao = ea + ba * (1.0f - ea);
          if (ao > 1e-6f) {
            for (int c = 0; c < 3; ++c) p[c] = (q[c] * ea + (1.0f - ea) * (ba * p[c])) / ao;
            p[3] = ao;
          }
        } else {
          for (int c = 0; c < 3; ++c) p[c] = f * mode_result<kMode>(p[c], q[c]) + (1.0f - f) * p[c];
          p[3] = p[3] * (1.0f - f) + f * q[3];
        }
      }
    });
  });
}

std::optional<std::string> mask(RgbaFloatImage& image, const RgbaFloatImage& mask_image) {
  if (image.width != mask_image.width || image.height != mask_image.height)
    return std::string(kMaskSizeMismatch);
  if (!detail::has_pixels(image) || !detail::has_pixels(mask_image)) return std::nullopt;
  const uint32_t w = image.width;
  detail::for_each_row(image, [&](float* row, uint32_t y) {
    const float* mrow = mask_image.row(y);
    for (uint32_t x = 0; x < w; ++x) {
      const float* q = mrow + std::size_t(x) * 4;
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
    const float a = p[3];
    for (int c = 0; c < 3; ++c) {
      const float v = p[c];
      p[c] = finite_or(v * a, [=] { return double(v) * a; });
    }
  });
}

}  // namespace ops::composition
