/*
 * Converts single pixels between sRGB and D50 CIELAB with closed formulas, and holds the two
 * process-wide CMYK transforms. srgb_to_lab linearises each channel, maps it to XYZ with a fixed
 * matrix and applies the Lab curve; lab_to_srgb runs the inverse curve, the inverse matrix and the
 * sRGB encoding. The CMYK accessors build their transform on the first call and keep the result,
 * or its absence, in a function-local static.
 */
#include "ornifex/color/convert.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "ornifex/cms/builtin.h"
#include "ornifex/cms/transform.h"

namespace ornifex_color::convert {

namespace {

float linearise(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

// Cube root above the threshold and a straight line below it; both give about 0.2069 at t =
// 0.008856, which is the point where lab_finv switches branch.
float lab_f(float t) { return t > 0.008856453f ? std::cbrt(t) : t / 0.12841856f + 0.13793103f; }

float lab_finv(float t) { return t > 0.20689656f ? t * t * t : (t - 0.13793103f) * 0.12841856f; }

float encode(float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// Relative colorimetric with black-point compensation between the built-in
// coated CMYK and sRGB profiles. A failed build is dropped: that direction
// then uses the formulas for the life of the process.
std::optional<PixelTransform> build_between(ornifex_cms::Builtin src, ornifex_cms::Builtin dst) {
  using ornifex_cms::Transform;
  auto t = Transform::create(ornifex_cms::builtin::profile(src), ornifex_cms::builtin::profile(dst), 1, true);
  if (!t) return std::nullopt;
  auto shared = std::make_shared<const Transform>(std::move(t).value());
  const size_t in = shared->in_ch(), out = shared->out_ch();
  // The Transform is held by shared_ptr so that copies of the std::function share one instance; in
  // and out fix the span lengths of every call.
  return PixelTransform{[shared, in, out](const float* i, float* o) {
    shared->eval_fast(std::span<const float>(i, in), std::span<float>(o, out));
  }};
}

std::optional<PixelTransform> build_cmyk_to_srgb() {
  return build_between(ornifex_cms::Builtin::CoatedCmyk, ornifex_cms::Builtin::Srgb);
}
std::optional<PixelTransform> build_srgb_to_cmyk() {
  return build_between(ornifex_cms::Builtin::Srgb, ornifex_cms::Builtin::CoatedCmyk);
}

}  // namespace

// White (1, 1, 1) gives X = 0.964218, Y = 1.0 and Z = 0.825209, which divide to about 1, so L =
// 100 and a and b are near 0.
std::array<float, 3> srgb_to_lab(float r, float g, float b) {
  const float lr = linearise(r), lg = linearise(g), lb = linearise(b);
  const float X = 0.436074f * lr + 0.385064f * lg + 0.14308f * lb;
  const float Y = 0.222504f * lr + 0.716878f * lg + 0.060618f * lb;
  const float Z = 0.013932f * lr + 0.097104f * lg + 0.714173f * lb;
  const float fx = lab_f(X / 0.96422f), fy = lab_f(Y), fz = lab_f(Z / 0.82521f);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

std::array<float, 3> lab_to_srgb(float l, float a, float b) {
  const float fy = (l + 16.0f) / 116.0f;
  const float fx = fy + a / 500.0f;
  const float fz = fy - b / 200.0f;
  const float X = lab_finv(fx) * 0.96422f, Y = lab_finv(fy), Z = lab_finv(fz) * 0.82521f;
  const float R = 3.133856f * X - 1.616867f * Y - 0.490615f * Z;
  const float G = -0.978768f * X + 1.916142f * Y + 0.033454f * Z;
  const float B = 0.071945f * X - 0.228991f * Y + 1.405243f * Z;
  return {encode(R), encode(G), encode(B)};
}

const PixelTransform* cmyk_to_srgb_transform() {
  static const std::optional<PixelTransform> t = build_cmyk_to_srgb();
  return t ? &*t : nullptr;
}

const PixelTransform* srgb_to_cmyk_transform() {
  static const std::optional<PixelTransform> t = build_srgb_to_cmyk();
  return t ? &*t : nullptr;
}

}  // namespace ornifex_color::convert
