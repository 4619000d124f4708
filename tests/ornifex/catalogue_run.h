#pragma once
// Runs a catalogue filter by name and options on an RGBA float image, the way
// `_oxFilter` does, for the tests of single filters.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/zud-adapter/lib.h"

namespace ornifex_test {

struct Rgba {
  uint32_t w = 0, h = 0;
  std::vector<float> v;  // w x h x 4

  static Rgba filled(uint32_t w, uint32_t h, std::function<std::array<float, 4>(uint32_t, uint32_t)> f) {
    Rgba img{w, h, {}};
    img.v.reserve(std::size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (float s : f(x, y)) img.v.push_back(s);
    return img;
  }
  static Rgba uniform(uint32_t w, uint32_t h, std::array<float, 4> px) {
    return filled(w, h, [px](uint32_t, uint32_t) { return px; });
  }
  // Varied colours in 0..1 and alphas, with every fifth pixel fully
  // transparent.
  static Rgba varied(uint32_t w, uint32_t h) {
    return filled(w, h, [](uint32_t x, uint32_t y) -> std::array<float, 4> {
      const uint32_t i = y * 97 + x * 13;
      const float a = (x * 3 + y) % 5 == 0 ? 0.0f : 0.3f + float(i % 3) * 0.35f;
      return {float(i % 23) / 22.0f, float((x * y) % 17) / 16.0f, float((x + 3 * y) % 7) / 6.0f, a};
    });
  }
  float at(uint32_t x, uint32_t y, uint32_t c) const { return v[(std::size_t(y) * w + x) * 4 + c]; }
  float& at(uint32_t x, uint32_t y, uint32_t c) { return v[(std::size_t(y) * w + x) * 4 + c]; }
};

// The image as the filter library's kernels take it, placed at the origin.
inline ornifex_algo::Image image_of(const Rgba& img) {
  ornifex_algo::Image out;
  out.rect = {0, 0, int32_t(img.w), int32_t(img.h)};
  out.channels = 4;
  out.data = img.v;
  return out;
}

// Whether every sample of a lies within tol of b's; the first that does not
// is named with its position.
inline ::testing::AssertionResult samples_near(const Rgba& a, const Rgba& b, float tol) {
  for (std::size_t i = 0; i < a.v.size(); ++i)
    if (!(std::fabs(a.v[i] - b.v[i]) <= tol))
      return ::testing::AssertionFailure() << "pixel " << i / 4 << " (x " << (i / 4) % a.w << ", y " << (i / 4) / a.w
                                           << ") channel " << i % 4 << ": " << a.v[i] << " vs " << b.v[i];
  return ::testing::AssertionSuccess();
}

// The filtered copy; a refusal fails the test and gives the input back.
inline Rgba catalogue(const std::string& name, const std::string& options, Rgba img) {
  auto err = ornifex_zud::apply_rgba(img.v, img.w, img.h, name, options, nullptr);
  EXPECT_FALSE(err) << name << " " << options << ": " << err.value_or("");
  return img;
}

}  // namespace ornifex_test
