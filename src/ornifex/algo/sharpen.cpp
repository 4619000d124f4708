/*
 * Gives Unsharp Mask, Smart Sharpen and High Pass one shared helper. The helper pairs each output
 * pixel with a Gaussian blur of the tile, which arrives in column blocks, so each filter only
 * supplies its per-channel formula.
 */
#include "ornifex/algo/sharpen.h"

#include <algorithm>
#include <cmath>

#include "ornifex/algo/blur.h"

namespace ornifex_algo::sharpen {

namespace {

// The tile's pixels over out with each colour channel replaced by
// f(own value, blurred value); alpha, and pixels whose alpha is 0 or less,
// stay as they are. The blur comes in blocks of columns and is used at once,
// so its buffers stay small whatever the radius.
template <class F>
std::vector<float> against_blur(const Image& tile, const Rect& out, bool alpha, float radius,
                                const std::optional<Rect>& clamp, F f) {
  const std::vector<float> taps = blur::gaussian_kernel(radius);
  std::vector<float> result = Image::crop(tile, out);
  const std::size_t c = tile.channels;
  if (c == 0) return result;
  const std::size_t colours = alpha ? c - 1 : c;
  const std::size_t ow = out.width();
  blur::conv_sep_runs_blocks(tile, out, taps, alpha, clamp,
                             [&](std::size_t x0, std::size_t x1, const std::vector<float>& blurred) {
                               // The blurred buffer holds only columns x0..x1, so its rows are bw
                               // wide while result rows span the whole out width.
                               const std::size_t bw = x1 - x0;
                               for (std::size_t y = 0; y < out.height(); ++y)
                                 for (std::size_t x = x0; x < x1; ++x) {
                                   float* o = result.data() + (y * ow + x) * c;
                                   const float* b = blurred.data() + (y * bw + (x - x0)) * c;
                                   // The negated test also skips a pixel whose alpha is NaN.
                                   if (alpha && !(o[c - 1] > 0.0f)) continue;
                                   for (std::size_t k = 0; k < colours; ++k) o[k] = f(o[k], b[k]);
                                 }
                             });
  return result;
}

}  // namespace

std::vector<float> unsharp(const Image& tile, const Rect& out, bool alpha, float amount, float radius,
                           float threshold, const std::optional<Rect>& clamp) {
  // Amount is a percentage and threshold is on a 0..255 scale. For example, amount 150 and
  // threshold 0 turn o = 0.6 over b = 0.5 into 0.6 + 1.5 × 0.1 = 0.75.
  const float a = amount / 100.0f, t = threshold / 255.0f;
  return against_blur(tile, out, alpha, radius, clamp, [a, t](float o, float b) {
    const float d = o - b;
    // A difference up to 0.000001 below t still passes.
    return std::fabs(d) + 0.000001f >= t ? o + a * d : o;
  });
}

std::vector<float> smart(const Image& tile, const Rect& out, bool alpha, float amount, float radius,
                         float reduce_noise, const std::optional<Rect>& clamp) {
  const float a = amount / 100.0f, k = std::clamp(reduce_noise / 100.0f, 0.0f, 1.0f);
  return against_blur(tile, out, alpha, radius, clamp, [a, k](float o, float b) {
    const float d = o - b;
    // Small differences lose up to k of their gain: d = 0 keeps 1 - k of it, while d = 0.1 keeps 1
    // - k × e^-4, about 1 - 0.018k.
    return o + a * d * (1.0f - k * std::exp(-40.0f * std::fabs(d)));
  });
}

std::vector<float> high_pass(const Image& tile, const Rect& out, bool alpha, float radius,
                             const std::optional<Rect>& clamp) {
  // Flat areas, where o equals b, come out as 0.5 grey, and edges go above or below it.
  return against_blur(tile, out, alpha, radius, clamp, [](float o, float b) { return o - b + 0.5f; });
}

}  // namespace ornifex_algo::sharpen
