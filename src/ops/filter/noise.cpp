#include "ops/filter/noise.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "base/parallel.h"
#include "base/saturate.h"

namespace ops::noise {
namespace {

constexpr uint64_t kSeedMul = 0xd6e8feb86659fd93ull;
constexpr uint64_t kOctaveOffset = 0x165667b19e3779f9ull;
constexpr uint64_t kStepX = 0x9e3779b97f4a7c15ull;
constexpr uint64_t kStepY = 0xc2b2ae3d27d4eb4full;
constexpr uint64_t kStepXY = 0x60ea27f6a71f6764ull;  // kStepX + kStepY
static_assert(kStepX + kStepY == kStepXY);
constexpr uint64_t kMix1 = 0xbf58476d1ce4e5b9ull;
constexpr uint64_t kMix2 = 0x94d049bb133111ebull;

constexpr uint32_t kMaxOctaves = 12;
constexpr float kRangeFloor = 1.1920929e-7f;  // 2^-23
constexpr float kFloatMax = 3.4028235e38f;

float fade(float t) { return (t * t * t) * (t * (6.0f * t - 15.0f) + 10.0f); }

// Floor of a float as a signed 64-bit lattice index (two's complement once it
// enters the hash). The coordinates come from 32-bit image indices times a
// positive factor, so they are finite.
int64_t floor_index(float v) { return quiba::sat_cast<int64_t>(std::floor(v)); }

}  // namespace

float lattice_value(uint64_t z) {
  z ^= z >> 30;
  z *= kMix1;
  z ^= z >> 27;
  z *= kMix2;
  return static_cast<float>(z >> 40) / 16777216.0f;
}

float raw_value(float x, float y, uint32_t octaves, uint32_t seed, float scale) {
  uint64_t h = static_cast<uint64_t>(seed) * kSeedMul;
  float f = 1.0f / scale;
  float a = 1.0f;
  float sum = 0.0f;
  for (uint32_t o = 0; o < octaves; ++o) {
    const float X = x * f;
    const float Y = y * f;
    const float fx = std::floor(X);
    const float fy = std::floor(Y);
    const uint64_t ix = static_cast<uint64_t>(floor_index(X));
    const uint64_t iy = static_cast<uint64_t>(floor_index(Y));
    const float tx = X - fx;
    const float ty = Y - fy;
    const uint64_t k = h + ix * kStepX + iy * kStepY;
    const float c00 = lattice_value(k);
    const float c10 = lattice_value(k + kStepX);
    const float c01 = lattice_value(k + kStepY);
    const float c11 = lattice_value(k + kStepXY);
    const float u = fade(tx);
    const float w = fade(ty);
    const float p = c00 + u * (c10 - c00);
    const float q = c01 + u * (c11 - c01);
    const float val = p + w * (q - p);
    sum = sum + a * val;
    a = a * 0.5f;
    f = f + f;
    h += kOctaveOffset;
  }
  return sum;
}

void fill(RgbaFloatImage& image, uint32_t octaves, uint32_t seed, float scale) {
  if (image.width == 0) return;
  const float s = std::isnan(scale) ? 1.0f : std::max(scale, 1.0f);
  const uint32_t n = std::clamp<uint32_t>(octaves, 1, kMaxOctaves);
  const uint32_t width = image.width;
  const std::size_t pixels = image.pixel_count();
  float* data = image.data.data();

  // Raw pass: one row per task, the raw sum goes to R.
  quiba::pool::parallel_for(0, image.height, [&](std::size_t y) {
    float* row = data + y * std::size_t(width) * 4;
    const float fy = static_cast<float>(y);
    for (uint32_t x = 0; x < width; ++x)
      row[std::size_t(x) * 4] = raw_value(static_cast<float>(x), fy, n, seed, s);
  });

  // Range pass: per-row partial minimum and maximum, merged afterwards.
  // Minimum and maximum do not depend on the grouping, so any split gives the
  // same pair. NaN sums are skipped.
  std::vector<float> row_min(image.height, kFloatMax), row_max(image.height, -kFloatMax);
  quiba::pool::parallel_for(0, image.height, [&](std::size_t y) {
    const float* row = data + y * std::size_t(width) * 4;
    float mn = kFloatMax, mx = -kFloatMax;
    for (uint32_t x = 0; x < width; ++x) {
      const float v = row[std::size_t(x) * 4];
      if (std::isnan(v)) continue;
      mn = std::min(mn, v);
      mx = std::max(mx, v);
    }
    row_min[y] = mn;
    row_max[y] = mx;
  });
  float mn = kFloatMax, mx = -kFloatMax;
  for (uint32_t y = 0; y < image.height; ++y) {
    mn = std::min(mn, row_min[y]);
    mx = std::max(mx, row_max[y]);
  }

  const float range = std::max(mx - mn, kRangeFloor);
  quiba::pool::parallel_ranges(0, pixels, 4096, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      float* p = data + i * 4;
      const float t = (p[0] - mn) / range;
      p[0] = t;
      p[1] = t;
      p[2] = t;
      p[3] = 1.0f;
    }
  });
}

}  // namespace ops::noise
