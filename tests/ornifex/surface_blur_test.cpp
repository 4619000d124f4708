// Surface Blur: the three strategies give one result, the choice between
// them, and what the result keeps (edges, alpha, lone values).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <random>
#include <vector>

#include "ornifex/algo/blur/surface.h"
#include "tile_harness.h"

using namespace ornifex_algo;
using blur::SurfaceStrategy;
using ornifex_test::same_bits;

namespace {

using Px = std::vector<float>;

// Random RGBA on the 8-bit grid (alpha too, some 0), or off it.
Image surface_random_tile(const Rect& r, uint32_t seed, bool levels, bool some_clear = true) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> level(0, 255);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  Image img;
  img.rect = r;
  img.channels = 4;
  const std::size_t n = std::size_t(r.width()) * r.height();
  img.data.reserve(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    // Two broad regions so that the cutoff matters.
    const float base = (i % r.width()) < r.width() / 2 ? 0.2f : 0.7f;
    for (int k = 0; k < 3; ++k) {
      const float v = std::clamp(base + 0.25f * (u(gen) - 0.5f), 0.0f, 1.0f);
      img.data.push_back(levels ? float(int(v * 255.0f + 0.5f)) / 255.0f : v);
    }
    const int a = level(gen);
    img.data.push_back(some_clear && a < 30 ? 0.0f : float(a) / 255.0f);
  }
  return img;
}

}  // namespace

TEST(SurfaceBlur, StrategiesAgree) {
  const struct {
    float radius, threshold;
    bool alpha;
  } cases[] = {{12, 30, true}, {12, 30, false}, {3, 255, true}, {10, 100, false}, {2, 12, true}};
  const Image tile = surface_random_tile({0, 0, 60, 50}, 1, true);
  const Rect out{13, 13, 47, 37};
  for (const auto& c : cases) {
    const auto direct = blur::surface_with(SurfaceStrategy::Direct, tile, out, c.alpha, c.radius, c.threshold);
    const auto hist = blur::surface_with(SurfaceStrategy::Histogram, tile, out, c.alpha, c.radius, c.threshold);
    const auto tree = blur::surface_with(SurfaceStrategy::Distinct, tile, out, c.alpha, c.radius, c.threshold);
    ASSERT_TRUE(direct && hist && tree);
    ASSERT_EQ(direct->size(), hist->size());
    ASSERT_EQ(direct->size(), tree->size());
    EXPECT_FALSE(same_bits(*direct, Image::crop(tile, out)));
    for (std::size_t i = 0; i < direct->size(); ++i) {
      ASSERT_NEAR((*hist)[i], (*direct)[i], 2e-5f) << c.radius << "/" << c.threshold << " " << i;
      ASSERT_NEAR((*tree)[i], (*direct)[i], 2e-5f) << c.radius << "/" << c.threshold << " " << i;
    }
  }
  // Off the 8-bit grid only the histogram refuses; non-finite values turn
  // away the tree as well.
  Image off = surface_random_tile({0, 0, 60, 50}, 2, false);
  EXPECT_FALSE(blur::surface_with(SurfaceStrategy::Histogram, off, out, true, 12, 30).has_value());
  EXPECT_TRUE(blur::surface_with(SurfaceStrategy::Distinct, off, out, true, 12, 30).has_value());
  off.data[(25 * 60 + 30) * 4] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(blur::surface_with(SurfaceStrategy::Distinct, off, out, true, 12, 30).has_value());
}

TEST(SurfaceBlur, StrategyFollowsCostAndData) {
  const Image levels = surface_random_tile({0, 0, 60, 50}, 3, true);
  Image one_off = levels;
  one_off.data[(20 * 60 + 20) * 4 + 1] += 1e-4f;
  const Rect out{20, 20, 40, 30};
  const struct {
    const Image* tile;
    float radius, threshold;
    SurfaceStrategy want;
  } cases[] = {
      {&levels, 2, 12, SurfaceStrategy::Direct},     // Despeckle: 25 <= 2 x 30 + 21
      {&levels, 5, 15, SurfaceStrategy::Direct},     // 121 = 2 x 38 + 44 + 1, on the boundary
      {&levels, 9, 15, SurfaceStrategy::Histogram},  // 361 > 2 x 38 + 76 + 1
      {&levels, 10, 100, SurfaceStrategy::Distinct},  // L = 250: 441 <= 585, but r > 9
      {&one_off, 9, 15, SurfaceStrategy::Direct},    // off the grid, r <= 9
      {&one_off, 20, 15, SurfaceStrategy::Distinct},
  };
  for (const auto& c : cases)
    EXPECT_EQ(blur::surface_strategy(*c.tile, out, true, c.radius, c.threshold), c.want)
        << c.radius << "/" << c.threshold;
}

TEST(SurfaceBlur, KeepsEdgesAlphaAndLoneValues) {
  // Two flat halves 0.2 apart: wider than the cutoff of threshold 15
  // (2.5 x 15 / 255 = 0.147), so nothing mixes and both stay flat (up to
  // the rounding of the mean of equal values).
  Image step;
  step.rect = {0, 0, 30, 20};
  step.channels = 4;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x)
      for (float v : {x < 15 ? 0.4f : 0.6f, 0.5f, 0.5f, 1.0f}) step.data.push_back(v);
  const Rect out{5, 5, 25, 15};
  const Px flat = Image::crop(step, out);
  for (float radius : {3.0f, 9.0f, 12.0f}) {
    const Px got = blur::surface(step, out, true, radius, 15.0f);
    ASSERT_EQ(got.size(), flat.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], flat[i], 1e-5f) << radius << " " << i;
  }
  // Radius below 0.5 changes nothing; alpha is never changed; transparent
  // neighbours take no part, and a transparent pixel among transparent ones
  // keeps its colour.
  const Image tile = surface_random_tile({0, 0, 40, 40}, 4, false);
  EXPECT_TRUE(same_bits(blur::surface(tile, {5, 5, 35, 35}, true, 0.4f, 50.0f), Image::crop(tile, {5, 5, 35, 35})));
  const Px blurred = blur::surface(tile, {5, 5, 35, 35}, true, 4.0f, 255.0f);
  const Px own = Image::crop(tile, {5, 5, 35, 35});
  for (std::size_t i = 3; i < own.size(); i += 4) ASSERT_EQ(blurred[i], own[i]);
  Image clear = tile;
  for (std::size_t i = 0; i < clear.data.size(); i += 4) {
    clear.data[i + 3] = 0.0f;
    for (std::size_t k = 0; k < 3; ++k) clear.data[i + k] = 5.0f;  // beyond the cutoff, were it counted
  }
  clear.data[(20 * 40 + 20) * 4 + 3] = 1.0f;
  clear.data[(20 * 40 + 20) * 4] = 0.3f;
  const Px lone = blur::surface(clear, {18, 18, 23, 23}, true, 2.0f, 255.0f);
  const Px lone_own = Image::crop(clear, {18, 18, 23, 23});
  EXPECT_TRUE(same_bits(lone, lone_own));
}
