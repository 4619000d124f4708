#pragma once
// The input every image benchmark times: a 6000 x 4000 RGBA float image (the
// size a camera photo has) of fixed pseudo-random colour, opaque, and the
// thread count the comparison scripts ask for.
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "ops/image/rgba_image.h"

namespace bench_image {

constexpr uint32_t kWidth = 6000, kHeight = 4000;

inline const ops::RgbaFloatImage& source() {
  static const ops::RgbaFloatImage img = [] {
    ops::RgbaFloatImage im(kWidth, kHeight);
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < im.data.size(); ++i) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      im.data[i] = (i % 4 == 3) ? 1.0f : float((s >> 40) & 0xFFFFFF) / 16777216.0f;
    }
    return im;
  }();
  return img;
}

// QUIBA_BENCH_THREADS limits the pool, so the comparison scripts can give
// every tool the same thread count.
inline int threads() {
  const char* env = std::getenv("QUIBA_BENCH_THREADS");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : int(std::thread::hardware_concurrency());
}

}  // namespace bench_image
