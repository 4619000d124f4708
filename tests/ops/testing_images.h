/*
 * Makes RGBA float test images as interleaved channels at data[i * 4 + c]: a uniform fill and
 * seeded noise. same_bits checks two images for bit-exact equality.
 */
#pragma once
// Small image makers shared by the operation tests.
#include <cstdint>
#include <cstring>
#include <random>

#include "ops/image/rgba_image.h"

namespace testing_images {

inline ops::RgbaFloatImage solid(uint32_t w, uint32_t h, float r, float g, float b, float a) {
  ops::RgbaFloatImage img(w, h);
  for (size_t i = 0; i < img.pixel_count(); ++i) {
    img.data[i * 4 + 0] = r;
    img.data[i * 4 + 1] = g;
    img.data[i * 4 + 2] = b;
    img.data[i * 4 + 3] = a;
  }
  return img;
}

// Values spread over -0.25..1.25 (outside 0..1 on purpose), alpha over 0..1.
inline ops::RgbaFloatImage noisy(uint32_t w, uint32_t h, uint32_t seed) {
  ops::RgbaFloatImage img(w, h);
  // A fixed seed makes the image the same on every run. Each pixel draws three colours, then its
  // alpha, in that order.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> colour(-0.25f, 1.25f), alpha(0.0f, 1.0f);
  for (size_t i = 0; i < img.pixel_count(); ++i) {
    for (int c = 0; c < 3; ++c) img.data[i * 4 + c] = colour(gen);
    img.data[i * 4 + 3] = alpha(gen);
  }
  return img;
}

inline bool same_bits(const ops::RgbaFloatImage& a, const ops::RgbaFloatImage& b) {
  // Sizes are checked before memcmp. Bits are compared, so NaNs with equal bits match, while -0.0
  // and 0.0 differ.
  return a.width == b.width && a.height == b.height && a.data.size() == b.data.size() &&
         std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

}  // namespace testing_images
