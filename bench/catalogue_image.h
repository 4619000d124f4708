#pragma once
// The 6000 x 4000 RGBA float image (the size a camera photo has) the
// catalogue filter benchmarks run on: seeded noise, opaque.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

inline constexpr uint32_t kW = 6000, kH = 4000;

inline const std::vector<float>& catalogue_image() {
  static const std::vector<float> px = [] {
    std::vector<float> v(std::size_t(kW) * kH * 4);
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = i % 4 == 3 ? 1.0f : d(gen);
    return v;
  }();
  return px;
}
