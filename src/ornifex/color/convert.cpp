#include "ornifex/color/convert.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace ornifex_color::convert {

namespace {

float linearise(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

float lab_f(float t) { return t > 0.008856453f ? std::cbrt(t) : t / 0.12841856f + 0.13793103f; }

float lab_finv(float t) { return t > 0.20689656f ? t * t * t : (t - 0.13793103f) * 0.12841856f; }

float encode(float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// The colour engine (built-in profiles and transforms) is not linked into the
// filter library yet; both directions are therefore absent and the pixel
// conversions use their formulas.
std::optional<PixelTransform> build_cmyk_to_srgb() { return std::nullopt; }
std::optional<PixelTransform> build_srgb_to_cmyk() { return std::nullopt; }

}  // namespace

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
