/*
 * Tests the value noise generator: the corner hash, the lattice points that power-of-two scales
 * land on, the min-max normalisation of a whole fill, thread independence, parameter clamping and
 * degenerate sizes. filled_noise wraps noise::fill on a fresh image. noise_same_bits compares raw
 * float bytes with memcmp, so NaN and signed zeros are judged by their bit patterns.
 */
#include "ops/filter/noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/parallel.h"

using ops::RgbaFloatImage;
namespace noise = ops::noise;

namespace {

RgbaFloatImage filled_noise(uint32_t w, uint32_t h, uint32_t octaves, uint32_t seed, float scale) {
  RgbaFloatImage img(w, h);
  noise::fill(img, octaves, seed, scale);
  return img;
}

bool noise_same_bits(const RgbaFloatImage& a, const RgbaFloatImage& b) {
  return a.width == b.width && a.height == b.height && a.data.size() == b.data.size() &&
         std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

}  // namespace

// The corner hash is the SplitMix64 finaliser: its value for the golden-ratio
// step is the first SplitMix64 output from state 0, 0xe220a8397b1dcdaf.
TEST(Noise, LatticeValueIsTopBitsOfSplitMixFinaliser) {
  // A zero input must give a lattice value of exactly 0.
  EXPECT_EQ(noise::lattice_value(0), 0.0f);
  // The expected value is the top 24 bits of that output divided by 2^24, which is a float in [0,
  // 1).
  EXPECT_EQ(noise::lattice_value(0x9e3779b97f4a7c15ull), float(0xe220a8) / 16777216.0f);
}

TEST(Noise, PowerOfTwoScaleHitsPureLatticeValues) {
  const uint32_t seed = 77;
  // h repeats the hash's seed term: the seed times a fixed multiplier, wrapping in 64 bits.
  const uint64_t h = uint64_t(seed) * 0xd6e8feb86659fd93ull;
  EXPECT_EQ(noise::raw_value(0, 0, 1, seed, 8.0f), noise::lattice_value(h));
  // With scale 8, pixel (16, 24) sits on lattice point (2, 3). The hash therefore adds 2 and 3
  // times the two per-axis step constants.
  const uint64_t k = h + 2 * 0x9e3779b97f4a7c15ull + 3 * 0xc2b2ae3d27d4eb4full;
  EXPECT_EQ(noise::raw_value(16, 24, 1, seed, 8.0f), noise::lattice_value(k));
  // Negative lattice indices wrap as two's complement inside the hash.
  const uint64_t kn = h + uint64_t(-1) * 0x9e3779b97f4a7c15ull;
  EXPECT_EQ(noise::raw_value(-8, 0, 1, seed, 8.0f), noise::lattice_value(kn));
}

// A plain sequential reference of the whole fill, from the raw values.
TEST(Noise, MatchesSequentialReferenceAndIsNormalised) {
  const uint32_t w = 37, h = 23, oct = 5, seed = 3;
  const float scale = 6.5f;
  RgbaFloatImage img = filled_noise(w, h, oct, seed, scale);
  std::vector<float> raw(size_t(w) * h);
  // min and max start at the extreme finite floats, so the first sample replaces both.
  float mn = 3.4028235e38f, mx = -3.4028235e38f;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      float v = noise::raw_value(float(x), float(y), oct, seed, scale);
      raw[size_t(y) * w + x] = v;
      mn = std::min(mn, v);
      mx = std::max(mx, v);
    }
  // The floor on the range keeps the division nonzero when every raw value is equal.
  const float range = std::max(mx - mn, 1.1920929e-7f);
  float lo = 2, hi = -1;
  for (size_t i = 0; i < raw.size(); ++i) {
    const float t = (raw[i] - mn) / range;
    // Each pixel must equal (raw - min) / range exactly in all three colour channels, with alpha
    // 1.
    ASSERT_EQ(img.data[i * 4 + 0], t);
    ASSERT_EQ(img.data[i * 4 + 1], t);
    ASSERT_EQ(img.data[i * 4 + 2], t);
    ASSERT_EQ(img.data[i * 4 + 3], 1.0f);
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  }
  // The extremes must normalise to exactly 0 and exactly 1.
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 1.0f);
}

TEST(Noise, SameForAnyThreadCount) {
  // The same fill is run under one thread and under eight, and the results must match bit for bit.
  auto one = quiba::pool::with_threads(1, [] { return filled_noise(131, 97, 6, 12345, 9.0f); });
  auto many = quiba::pool::with_threads(8, [] { return filled_noise(131, 97, 6, 12345, 9.0f); });
  EXPECT_TRUE(noise_same_bits(one, many));
}

TEST(Noise, ParameterClampsAndSeeds) {
  const auto base = filled_noise(24, 16, 1, 9, 1.0f);
  EXPECT_TRUE(noise_same_bits(filled_noise(24, 16, 0, 9, 1.0f), base));        // octaves 0 counts as 1
  EXPECT_TRUE(noise_same_bits(filled_noise(24, 16, 1, 9, 0.5f), base));        // scale below 1 acts as 1
  EXPECT_TRUE(noise_same_bits(filled_noise(24, 16, 1, 9, std::nanf("")), base));
  // Twenty octaves give the same bits as twelve, so octaves beyond twelve add nothing.
  EXPECT_TRUE(noise_same_bits(filled_noise(24, 16, 20, 9, 4.0f), filled_noise(24, 16, 12, 9, 4.0f)));
  // Seed 0 must repeat exactly and differ from seed 1.
  EXPECT_TRUE(noise_same_bits(filled_noise(24, 16, 4, 0, 8.0f), filled_noise(24, 16, 4, 0, 8.0f)));
  EXPECT_FALSE(noise_same_bits(filled_noise(24, 16, 4, 0, 8.0f), filled_noise(24, 16, 4, 1, 8.0f)));
}

TEST(Noise, DegenerateSizes) {
  // A single pixel: every raw value equal, the range floor keeps it finite.
  auto one = filled_noise(1, 1, 4, 5, 64.0f);
  // With one pixel, min equals max, so (v - min) over the floored range is 0, with alpha 1.
  EXPECT_EQ(one.data, (std::vector<float>{0, 0, 0, 1}));
  // Zero width: untouched.
  RgbaFloatImage empty(0, 5);
  noise::fill(empty, 4, 5, 64.0f);
  EXPECT_TRUE(empty.data.empty());
  RgbaFloatImage flat(5, 0);
  noise::fill(flat, 4, 5, 64.0f);
  EXPECT_TRUE(flat.data.empty());
}
