/*
 * Checks add_noise and film_grain. A seed must fix the result, and without a seed two runs must
 * differ. The draws must come from the ChaCha12 stream in a set order. The tests also cover
 * unknown kinds, non-positive sigmas and black pixels, and require that alpha and the 0..1 range
 * hold. The draw test rebuilds the expected pixels from ChaCha12::from_seed with uniform_symmetric
 * and standard_normal, which ties add_noise to how those helpers consume the stream.
 */
#include "ops/filter/filter_noise.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/random.h"
#include "ops/filter_test_util.h"

namespace {

using namespace filter_test;
using ops::RgbaFloatImage;
namespace f = ops::filter;

TEST(AddNoise, SameSeedSameImageDifferentSeedOrNoSeedDiffers) {
  const RgbaFloatImage in = random_image(16, 9, 2, 0.0f, 1.0f, true);
  // Kinds 0, 1 and 2 are run with the colour flag on and off. Seed 7 twice must match, seed 8 must
  // differ, and every run must change the image.
  for (int32_t kind : {0, 1, 2}) {
    for (bool colour : {false, true}) {
      RgbaFloatImage a = in, b = in, c = in;
      (void)f::add_noise(a, kind, colour, 7, 0.05f);
      (void)f::add_noise(b, kind, colour, 7, 0.05f);
      (void)f::add_noise(c, kind, colour, 8, 0.05f);
      EXPECT_TRUE(same_bits(a, b)) << kind << colour;
      EXPECT_FALSE(same_bits(a, c));
      EXPECT_FALSE(same_bits(a, in));
    }
  }
  // std::nullopt passes no seed, so the two runs are expected to differ.
  RgbaFloatImage x = in, y = in;
  (void)f::add_noise(x, 0, false, std::nullopt, 0.05f);
  (void)f::add_noise(y, 0, false, std::nullopt, 0.05f);
  EXPECT_FALSE(same_bits(x, y));
}

// The draws are formed from the keystream in a fixed way: the uniform kind
// takes one word per value, Gaussian and Poisson two, and the colour flag
// draws per channel in the order R, G, B.
TEST(AddNoise, DrawSequenceFollowsTheSeededStream) {
  // Mid grey 0.5 in R, G and B, fully opaque, so every pixel expects the same base value.
  const RgbaFloatImage grey = filled(3, 2, 0.5f, 0.5f, 0.5f, 1.0f);
  {
    RgbaFloatImage img = grey;
    (void)f::add_noise(img, f::kNoiseUniform, false, 42, 0.1f);
    auto gen = quiba::random::ChaCha12::from_seed(42);
    for (size_t i = 0; i < img.pixel_count(); ++i) {
      // One uniform word is drawn per pixel and shared by R, G and B, since the colour flag is
      // off. The expected value is compared without clamping.
      const float n = quiba::random::uniform_symmetric(gen.next_u32(), 0.2f, 0.1f);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(img.data[i * 4 + c], 0.5f + n);
    }
  }
  {
    RgbaFloatImage img = grey;
    (void)f::add_noise(img, 0, true, 42, 0.1f);
    auto gen = quiba::random::ChaCha12::from_seed(42);
    for (size_t i = 0; i < img.pixel_count(); ++i)
      for (int c = 0; c < 3; ++c) {
        // With colour on, a fresh normal is drawn for each channel, in R, G, B order, per pixel.
        const float n = 0.1f * quiba::random::standard_normal(gen);
        EXPECT_EQ(img.data[i * 4 + c], std::clamp(0.5f + n, 0.0f, 1.0f));
      }
  }
  {
    RgbaFloatImage img = grey;
    (void)f::add_noise(img, f::kNoisePoisson, false, 3, 0.2f);
    auto gen = quiba::random::ChaCha12::from_seed(3);
    for (size_t i = 0; i < img.pixel_count(); ++i) {
      // The Poisson noise is scaled by the square root of the pixel's mean colour. Here that mean
      // is (0.5 + 0.5 + 0.5) / 3, written in the same summation order as the code under test.
      const float base = ((0.5f + 0.5f) + 0.5f) / 3.0f;
      const float n = 0.2f * quiba::random::standard_normal(gen) * std::sqrt(base);
      // Only red is checked, since with the colour flag off all three channels share one draw.
      EXPECT_EQ(img.data[i * 4], std::clamp(0.5f + n, 0.0f, 1.0f));
    }
  }
}

TEST(AddNoise, UnknownKindsAreGaussianAndPoissonSparesBlack) {
  const RgbaFloatImage in = random_image(5, 5, 4);
  RgbaFloatImage g = in, seven = in, minus = in;
  (void)f::add_noise(g, 0, true, 11, 0.1f);
  (void)f::add_noise(seven, 7, true, 11, 0.1f);
  (void)f::add_noise(minus, -1, true, 11, 0.1f);
  // Kinds 7 and -1 must give exactly the Gaussian result of kind 0 with the same seed.
  EXPECT_TRUE(same_bits(g, seven));
  EXPECT_TRUE(same_bits(g, minus));
  RgbaFloatImage black = filled(4, 4, 0, 0, 0, 0);
  (void)f::add_noise(black, f::kNoisePoisson, false, 1, 0.5f);
  // On black, the Poisson scale is sqrt(0) = 0, so every value, alpha included, stays 0.
  for (float v : black.data) EXPECT_EQ(v, 0.0f);
}

TEST(AddNoise, AlphaUntouchedAndNonPositiveSigmaDoesNothing) {
  const RgbaFloatImage in = random_image(6, 4, 5, 0.0f, 1.0f, true);
  RgbaFloatImage img = in;
  (void)f::add_noise(img, 0, true, 1, 0.3f);
  for (size_t i = 0; i < img.pixel_count(); ++i) {
    // Alpha keeps its input value, while every colour value must end inside 0..1.
    EXPECT_EQ(img.data[i * 4 + 3], in.data[i * 4 + 3]);
    for (int c = 0; c < 3; ++c) {
      EXPECT_GE(img.data[i * 4 + c], 0.0f);
      EXPECT_LE(img.data[i * 4 + c], 1.0f);
    }
  }
  // A sigma of 0 and a negative sigma both leave the image bit for bit unchanged.
  for (float s : {0.0f, -1.0f}) {
    RgbaFloatImage c = in;
    (void)f::add_noise(c, 1, false, 9, s);
    EXPECT_TRUE(same_bits(c, in));
  }
}

TEST(FilmGrain, SameShiftForAllChannelsWithinRange) {
  const RgbaFloatImage in = filled(8, 8, 0.4f, 0.5f, 0.6f, 0.25f);
  // A positive and a negative amount must both shift the pixels.
  for (float a : {0.1f, -0.1f}) {
    RgbaFloatImage img = in;
    (void)f::film_grain(img, a);
    bool moved = false;
    for (size_t i = 0; i < img.pixel_count(); ++i) {
      const float* p = img.data.data() + i * 4;
      // The shift is measured on red. For both signs of the amount it must lie in [-0.1, 0.1), and
      // green and blue must move by the same amount within 1e-6.
      const float d = p[0] - 0.4f;
      EXPECT_GE(d, -0.1f - 1e-6f);
      EXPECT_LT(d, 0.1f + 1e-6f);
      EXPECT_NEAR(p[1] - 0.5f, d, 1e-6f);
      EXPECT_NEAR(p[2] - 0.6f, d, 1e-6f);
      // Alpha 0.25 is never shifted.
      EXPECT_EQ(p[3], 0.25f);
      moved |= d != 0.0f;
    }
    // At least one pixel must actually move, so a call that did nothing would fail here.
    EXPECT_TRUE(moved);
  }
  RgbaFloatImage zero = in;
  (void)f::film_grain(zero, 0.0f);
  // An amount of 0 leaves the image bit for bit unchanged.
  EXPECT_TRUE(same_bits(zero, in));
  RgbaFloatImage big = in;
  (void)f::film_grain(big, 5.0f);
  // An amount of 5, far past the colour range, still leaves every value, alpha included, inside
  // 0..1.
  for (float v : big.data) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

}  // namespace
