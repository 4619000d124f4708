#include "ops/color/tone.h"

#include <cmath>
#include <cstddef>


namespace ops::color {
namespace {

template <typename F>
void each_pixel(RgbaFloatImage& image, F&& fn) {
  const std::size_t n = image.pixel_count();
  if (image.data.size() != n * 4) return;
  float* p = image.data.data();
  for (std::size_t i = 0; i < n; ++i, p += 4) fn(p);
}

}  // namespace

void sepia(RgbaFloatImage& image) {
  each_pixel(image, [](float* p) {
    const float r = p[0], g = p[1], b = p[2];
    // fmin keeps the limit when the sum is NaN.
    p[0] = std::fmin(0.393f * r + 0.769f * g + 0.189f * b, 1.0f);
    p[1] = std::fmin(0.349f * r + 0.686f * g + 0.168f * b, 1.0f);
    p[2] = std::fmin(0.272f * r + 0.534f * g + 0.131f * b, 1.0f);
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
  const float k = levels - 1.0f;
  each_pixel(image, [k](float* p) {
    for (int c = 0; c < 3; ++c) p[c] = std::round(p[c] * k) / k;
  });
}

}  // namespace ops::color
