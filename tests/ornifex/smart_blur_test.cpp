// Smart Blur: its sample pattern, its similarity rule and its three modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ornifex/algo/blur2.h"
#include "tile_harness.h"

using namespace ornifex_algo;
using ornifex_test::same_bits;

namespace {

using Px = std::vector<float>;
constexpr uint8_t kRgb = 3;

Image filled(const Rect& r, const std::vector<float>& pixel) {
  Image img;
  img.rect = r;
  img.channels = pixel.size();
  for (std::size_t i = 0; i < std::size_t(r.width()) * r.height(); ++i)
    img.data.insert(img.data.end(), pixel.begin(), pixel.end());
  return img;
}

Image smart_noisy(const Rect& r, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  Image img = filled(r, {0, 0, 0, 0});
  for (float& v : img.data) v = u(gen);
  return img;
}

}  // namespace

TEST(SmartBlur, OffsetsCoverTheDiscAtEveryQuality) {
  const struct {
    float radius;
    uint8_t quality;
    std::size_t count;
    int32_t first, step;
    bool centre;
  } cases[] = {
      {3.0f, 2, 29, -3, 1, true},     // every offset with dx² + dy² <= 9.5
      {3.0f, 0, 29, -3, 1, true},     // ceil(3 / 4) = 1
      {100.0f, 0, 49, -100, 25, true},  // -100, -75, ..., 100 inside the disc
      {100.0f, 2, 385, -100, 9, false},  // -100, -91, ..., -1, 8, ..., 98
      {0.05f, 2, 1, -1, 1, true},     // clamped to 0.1: the centre alone
  };
  for (const auto& c : cases) {
    const auto offsets = blur2::smart_offsets(c.radius, c.quality);
    EXPECT_EQ(offsets.size(), c.count) << c.radius << " q" << int(c.quality);
    ASSERT_FALSE(offsets.empty());
    bool centre = false;
    for (const auto& [dx, dy] : offsets) {
      EXPECT_EQ((dx - c.first) % c.step, 0) << c.radius;
      EXPECT_LE(float(dx * dx + dy * dy), std::clamp(c.radius, 0.1f, 100.0f) * std::clamp(c.radius, 0.1f, 100.0f) + 0.5f);
      centre = centre || (dx == 0 && dy == 0);
    }
    EXPECT_EQ(centre, c.centre) << c.radius << " q" << int(c.quality);
    EXPECT_LE(offsets.size(), std::size_t(2 * blur2::kSmartQuality[c.quality] + 1) * (2 * blur2::kSmartQuality[c.quality] + 1));
  }
}

TEST(SmartBlur, UniformImageInEachMode) {
  const Image flat = filled({0, 0, 12, 10}, {0.3f, 0.6f, 0.2f, 0.8f});
  const Rect out{2, 2, 10, 8};
  const Px own = Image::crop(flat, out);
  const Px normal = blur2::smart_blur(flat, out, kRgb, true, 2, 0, 1.5f, 25.0f);
  for (std::size_t i = 0; i < own.size(); ++i) EXPECT_NEAR(normal[i], own[i], 1e-6f);
  EXPECT_TRUE(same_bits(blur2::smart_blur(flat, out, kRgb, true, 2, 2, 1.5f, 25.0f), own));
  const Px edges = blur2::smart_blur(flat, out, kRgb, true, 2, 1, 1.5f, 25.0f);
  for (std::size_t i = 0; i < edges.size(); i += 4) {
    EXPECT_EQ(edges[i], 0.0f);
    EXPECT_EQ(edges[i + 1], 0.0f);
    EXPECT_EQ(edges[i + 2], 0.0f);
    EXPECT_EQ(edges[i + 3], 0.8f);  // alpha kept
  }
}

TEST(SmartBlur, EdgesStaySharpAndAreDrawnWhite) {
  // Left half dark, right half bright, both with faint noise below the
  // threshold: the blur smooths each half without mixing them.
  Image img = smart_noisy({0, 0, 16, 6}, 3);
  for (std::size_t i = 0; i < img.data.size(); i += 4) {
    const float base = (i / 4) % 16 < 8 ? 0.1f : 0.9f;
    for (std::size_t k = 0; k < 3; ++k) img.data[i + k] = base + 0.02f * img.data[i + k];
    img.data[i + 3] = 1.0f;
  }
  const Rect all = img.rect;
  const Px blurred = blur2::smart_blur(img, all, kRgb, true, 2, 0, 3.0f, 10.0f);
  for (std::size_t i = 0; i < blurred.size(); i += 4) {
    const bool left = (i / 4) % 16 < 8;
    EXPECT_NEAR(blurred[i], left ? 0.11f : 0.91f, 0.011f) << i / 4;
  }
  const Px edges = blur2::smart_blur(img, all, kRgb, true, 2, 1, 3.0f, 10.0f);
  const Px over = blur2::smart_blur(img, all, kRgb, true, 2, 2, 3.0f, 10.0f);
  for (std::size_t i = 0; i < edges.size(); i += 4) {
    const std::size_t x = (i / 4) % 16;
    // Columns 7 and 8 meet at the edge; beyond the image border samples are
    // black, which both halves differ from.
    const std::size_t y = i / 4 / 16;
    const bool edge = x == 7 || x == 8 || x == 0 || x == 15 || y == 0 || y == 5;
    EXPECT_EQ(edges[i], edge ? 1.0f : 0.0f) << i / 4;
    EXPECT_EQ(over[i], edge ? 1.0f : img.data[i]) << i / 4;
    EXPECT_EQ(edges[i + 3], 1.0f);
  }
}

TEST(SmartBlur, AlphaIsAveragedAndLonePixelsKeepTheirValues) {
  // Straight colours are compared, so a transparent pixel of another colour
  // takes no part; the averaged alpha then divides the colour back.
  Image img = filled({0, 0, 5, 1}, {0.5f, 0.5f, 0.5f, 1.0f});
  float* clear = img.data.data() + 3 * 4;
  clear[0] = 0.9f;
  clear[3] = 0.0f;
  img.data[1 * 4 + 3] = 0.5f;
  const Px got = blur2::smart_blur(img, img.rect, kRgb, true, 2, 0, 1.0f, 20.0f);
  EXPECT_NEAR(got[2 * 4 + 0], 0.5f, 1e-6f);
  // Pixel 2 takes itself and pixel 1 (alpha 0.5); pixel 3 differs, the
  // samples above and below lie outside and are black.
  EXPECT_NEAR(got[2 * 4 + 3], 0.75f, 1e-6f);
  // A pixel alone in its colour, with the centre not among the offsets,
  // keeps its value exactly.
  const Image rnd = smart_noisy({0, 0, 300, 300}, 4);
  const Rect out{100, 100, 110, 110};
  EXPECT_TRUE(same_bits(blur2::smart_blur(rnd, out, kRgb, true, 2, 0, 100.0f, 0.1f), Image::crop(rnd, out)));
}
