#pragma once
// Helpers for the filter tests: small deterministic images, bitwise
// comparison, and the plain edge rules written as loops.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "base/parallel.h"
#include "ops/image/rgba_image.h"

namespace filter_test {

// Values in [lo, hi) from a small linear congruential sequence.
inline ops::RgbaFloatImage random_image(uint32_t w, uint32_t h, uint32_t seed, float lo = 0.0f,
                                        float hi = 1.0f, bool random_alpha = false) {
  ops::RgbaFloatImage img(w, h);
  uint64_t s = seed * 2654435761u + 1;
  for (size_t i = 0; i < img.data.size(); ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    const float u = float((s >> 40) & 0xFFFFFF) / 16777216.0f;
    img.data[i] = (i % 4 == 3 && !random_alpha) ? 1.0f : lo + (hi - lo) * u;
  }
  return img;
}

inline ops::RgbaFloatImage filled(uint32_t w, uint32_t h, float r, float g, float b, float a) {
  ops::RgbaFloatImage img(w, h);
  for (size_t i = 0; i < img.pixel_count(); ++i) {
    img.data[i * 4] = r;
    img.data[i * 4 + 1] = g;
    img.data[i * 4 + 2] = b;
    img.data[i * 4 + 3] = a;
  }
  return img;
}

inline bool same_bits(const ops::RgbaFloatImage& a, const ops::RgbaFloatImage& b) {
  return a.width == b.width && a.height == b.height && a.data.size() == b.data.size() &&
         std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

// First differing float index, for messages.
inline std::string first_difference(const ops::RgbaFloatImage& a, const ops::RgbaFloatImage& b) {
  if (a.data.size() != b.data.size()) return "sizes differ";
  for (size_t i = 0; i < a.data.size(); ++i) {
    if (std::memcmp(&a.data[i], &b.data[i], sizeof(float)) != 0)
      return "value " + std::to_string(i) + ": " + std::to_string(a.data[i]) + " vs " + std::to_string(b.data[i]);
  }
  return "none";
}

// The mirror rule exactly as worded: reflect until inside.
inline int64_t mirror_loop(int64_t i, int64_t n) {
  while (i < 0 || i >= n) i = i < 0 ? -i : 2 * n - 1 - i;
  return i;
}
inline int64_t clamp_i(int64_t i, int64_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Runs op on a copy with one thread and on another with eight.
inline void expect_thread_independent(const ops::RgbaFloatImage& input,
                                      const std::function<void(ops::RgbaFloatImage&)>& op,
                                      const char* name) {
  ops::RgbaFloatImage one = input, many = input;
  quiba::pool::with_threads(1, [&] { op(one); });
  quiba::pool::with_threads(8, [&] { op(many); });
  EXPECT_TRUE(same_bits(one, many)) << name << ": " << first_difference(one, many);
}

}  // namespace filter_test
