#include "ornifex/algo/sharpen.h"

#include <algorithm>
#include <cmath>

#include "ornifex/algo/blur.h"

namespace ornifex_algo::sharpen {

namespace {

// The tile's pixels over out with each colour channel replaced by
// f(own value, blurred value); alpha, and pixels whose alpha is 0 or less,
// stay as they are.
template <class F>
std::vector<float> against_blur(const Image& tile, const Rect& out, bool alpha, float radius, F f) {
  const std::vector<float> taps = blur::gaussian_kernel(radius);
  const std::vector<float> blurred = blur::conv_sep_runs(tile, out, taps, alpha);
  std::vector<float> result = Image::crop(tile, out);
  const std::size_t c = tile.channels;
  if (c == 0) return result;
  const std::size_t colours = alpha ? c - 1 : c;
  for (std::size_t i = 0; i + c <= result.size(); i += c) {
    float* o = result.data() + i;
    if (alpha && !(o[c - 1] > 0.0f)) continue;
    for (std::size_t k = 0; k < colours; ++k) o[k] = f(o[k], blurred[i + k]);
  }
  return result;
}

}  // namespace

std::vector<float> unsharp(const Image& tile, const Rect& out, bool alpha, float amount, float radius,
                           float threshold) {
  const float a = amount / 100.0f, t = threshold / 255.0f;
  return against_blur(tile, out, alpha, radius, [a, t](float o, float b) {
    const float d = o - b;
    return std::fabs(d) + 0.000001f >= t ? o + a * d : o;
  });
}

std::vector<float> smart(const Image& tile, const Rect& out, bool alpha, float amount, float radius,
                         float reduce_noise) {
  const float a = amount / 100.0f, k = std::clamp(reduce_noise / 100.0f, 0.0f, 1.0f);
  return against_blur(tile, out, alpha, radius, [a, k](float o, float b) {
    const float d = o - b;
    return o + a * d * (1.0f - k * std::exp(-40.0f * std::fabs(d)));
  });
}

std::vector<float> high_pass(const Image& tile, const Rect& out, bool alpha, float radius) {
  return against_blur(tile, out, alpha, radius, [](float o, float b) { return o - b + 0.5f; });
}

}  // namespace ornifex_algo::sharpen
