/*
 * Tone operations that walk every pixel of an RGBA float image through each_pixel, which hands a
 * pointer to each pixel's four floats to a per-operation lambda. The lambda rewrites R, G, B in
 * place and never touches p[3]. Sepia and posterize also hand finite_or a double-precision
 * recomputation of each float result.
 */
#include "ops/color/tone.h"

#include <cmath>
#include <cstddef>

#include "ops/image/pixel_math.h"


namespace ops::color {
namespace {

template <typename F>
void each_pixel(RgbaFloatImage& image, F&& fn) {
  const std::size_t n = image.pixel_count();
  // An image whose buffer is not exactly four floats per pixel is left untouched, so every
  // operation then does nothing.
  if (image.data.size() != n * 4) return;
  float* p = image.data.data();
  for (std::size_t i = 0; i < n; ++i, p += 4) fn(p);
}

}  // namespace

void sepia(RgbaFloatImage& image) {
  each_pixel(image, [](float* p) {
    // The old values are copied first because p[0] and p[1] are overwritten before the later rows
    // read them.
    const float r = p[0], g = p[1], b = p[2];
    // fmin keeps the limit when the sum is NaN.
    auto row = [=](float x, float y, float z) {
      return std::fmin(finite_or(x * r + y * g + z * b, [=] { return double(x) * r + double(y) * g + double(z) * b; }),
                       1.0f);
    };
    p[0] = row(0.393f, 0.769f, 0.189f);
    p[1] = row(0.349f, 0.686f, 0.168f);
    p[2] = row(0.272f, 0.534f, 0.131f);
  });
}

void solarize(RgbaFloatImage& image, float threshold) {
  each_pixel(image, [threshold](float* p) {
    for (int c = 0; c < 3; ++c)
      if (p[c] > threshold) p[c] = 1.0f - p[c];
  });
}

void posterize(RgbaFloatImage& image, float levels) {
  if (levels < 2.0f) return;
  // Example: levels 5 gives k = 4, so a value of 0.6 becomes round(2.4) / 4 = 0.5.
  const float k = levels - 1.0f;
  each_pixel(image, [k](float* p) {
    for (int c = 0; c < 3; ++c) {
      const float v = p[c];
      p[c] = finite_or(std::round(v * k) / k, [=] { return std::round(double(v) * k) / k; });
    }
  });
}

}  // namespace ops::color
