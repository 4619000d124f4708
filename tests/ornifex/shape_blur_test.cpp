// Shape Blur: the apertures' spans, the prefix-sum means, alpha weighting,
// and a tile that cannot be run reported as an error rather than passed over.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "catalogue_run.h"
#include "ornifex/algo/blur2.h"
#include "ornifex/algo/fxutil.h"
#include "ornifex/algo/image.h"
#include "ornifex/algo/kernel.h"
#include "ornifex/algo/shape_blur.h"
#include "tile_harness.h"

using namespace ornifex_algo;
using blur2::Spans;
using ornifex_test::Rgba;

namespace {

std::vector<int32_t> row_widths(const Spans& s) {
  std::vector<int32_t> w;
  for (const auto& sp : s.spans) w.push_back(sp.x1 - sp.x0 + 1);
  return w;
}

Image shape_tile_of(const Rect& r, std::size_t c, const std::vector<float>& samples) {
  Image img;
  img.rect = r;
  img.channels = c;
  img.data = samples;
  return img;
}

// A tile's pixels the plain way: premultiply a copy, take its prefix sums,
// and average every pixel's aperture on its own.
std::vector<float> reference_run(const Spans& spans, const Image& tile, const Rect& out, bool alpha) {
  const std::size_t c = tile.channels;
  std::vector<float> work = tile.data;
  image::premultiply(work, c, alpha);
  const auto prefix = blur2::Prefix::make(work, tile.rect.width(), tile.rect.height(), c);
  std::vector<float> px;
  double m[8];
  for (int32_t y = out.y0; y < out.y1; ++y)
    for (int32_t x = out.x0; x < out.x1; ++x) {
      prefix.mean(spans, x - tile.rect.x0, y - tile.rect.y0, m);
      float p[8];
      for (std::size_t k = 0; k < c; ++k) p[k] = float(m[k]);
      fxutil::unpremul_px(p, c, alpha && c > 1);
      px.insert(px.end(), p, p + c);
    }
  return px;
}

}  // namespace


TEST(ShapeBlur, AperturesOfRadiusFive) {
  const struct {
    uint8_t shape;
    double area;
  } cases[] = {{0, 81}, {1, 56}, {2, 121}, {3, 61}, {8, 57}, {9, 57}, {200, 57}};
  for (const auto& k : cases) {
    const Spans s = Spans::make(blur2::shape_inside(k.shape), 5.0f);
    double counted = 0;
    for (const auto& sp : s.spans) counted += sp.x1 - sp.x0 + 1;
    EXPECT_EQ(s.area, k.area) << int(k.shape);
    EXPECT_EQ(counted, s.area) << int(k.shape);
  }
  const Spans circle = Spans::make(blur2::shape_inside(0), 5.0f);
  EXPECT_EQ(row_widths(circle), (std::vector<int32_t>{1, 7, 9, 9, 9, 11, 9, 9, 9, 7, 1}));
  EXPECT_EQ(circle.spans.front(), (blur2::Span{-5, 0, 0}));
  // The ring's middle row is split around its hole.
  const Spans ring = Spans::make(blur2::shape_inside(1), 5.0f);
  int middle = 0;
  for (const auto& sp : ring.spans) middle += sp.dy == 0;
  EXPECT_EQ(middle, 2);
}

TEST(ShapeBlur, TriangleStarAndHeartTests) {
  const auto tri = blur2::shape_inside(4);
  EXPECT_TRUE(tri(0.0f, -1.0f));   // apex
  EXPECT_FALSE(tri(0.0f, 0.8f));   // below the base
  EXPECT_TRUE(tri(0.99f, 0.75f));  // base corner
  EXPECT_FALSE(tri(0.5f, -0.5f));
  const Spans t = Spans::make(tri, 8.0f);
  EXPECT_EQ(t.spans.front().dy, -8);
  EXPECT_EQ(row_widths(t).front(), 1);
  EXPECT_EQ(t.spans.back().dy, 6);  // v = 0.75 at dy = 6
  const auto star = blur2::shape_inside(6);
  EXPECT_TRUE(star(0.0f, -0.9f));   // inside the top point
  EXPECT_FALSE(star(0.3f, -0.6f));  // between two points
  EXPECT_TRUE(star(0.0f, 0.0f));
  const auto heart = blur2::shape_inside(7);
  EXPECT_TRUE(heart(0.0f, 0.0f));
  EXPECT_FALSE(heart(0.0f, -0.8f));  // the notch at the top
  const auto hex = blur2::shape_inside(5);
  EXPECT_TRUE(hex(0.99f, 0.0f));  // corners on the horizontal axis
  EXPECT_FALSE(hex(0.0f, 0.9f));  // flat top at 0.866
  // Below half a pixel, and with nothing inside, the single pixel.
  for (const Spans& s : {Spans::make(blur2::shape_inside(0), 0.4f), Spans::make([](float, float) { return false; }, 3.0f)}) {
    ASSERT_EQ(s.spans.size(), 1u);
    EXPECT_EQ(s.spans[0], (blur2::Span{0, 0, 0}));
    EXPECT_EQ(s.area, 1.0);
  }
}

TEST(ShapeBlur, PrefixMeanCountsOutsidePixelsAsZero) {
  // A 3 x 1 image of ones, the square of radius 1 at the left edge: two rows
  // and one column fall outside, so 2 of the 9 pixels count.
  const auto p = blur2::Prefix::make({1.0f, 1.0f, 1.0f}, 3, 1, 1);
  const Spans sq = Spans::make(blur2::shape_inside(2), 1.0f);
  double m = 0;
  p.mean(sq, 0, 0, &m);
  EXPECT_DOUBLE_EQ(m, 2.0 / 9.0);
  p.mean(sq, 1, 0, &m);
  EXPECT_DOUBLE_EQ(m, 3.0 / 9.0);
}

TEST(ShapeBlur, AveragesWithAlphaWeightsAndKeepsFlatImages) {
  // Flat opaque images stay flat; the clamped edge keeps the border as well.
  const Rgba flat = Rgba::uniform(23, 17, {0.2f, 0.4f, 0.6f, 1.0f});
  for (const char* shape : {"circle", "ring", "star", "heart", "triangle"}) {
    const Rgba out = ornifex_test::catalogue("Shape Blur", std::string("{\"radius\":6,\"shape\":\"") + shape + "\"}", flat);
    for (std::size_t i = 0; i < out.v.size(); ++i) ASSERT_NEAR(out.v[i], flat.v[i], 1e-6f) << shape << " " << i;
  }
  // Transparent black next to opaque red: the colour stays red.
  const Rgba half = Rgba::filled(20, 10, [](uint32_t x, uint32_t) -> std::array<float, 4> {
    return x < 10 ? std::array<float, 4>{1.0f, 0.0f, 0.0f, 1.0f} : std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f};
  });
  const Rgba mixed = ornifex_test::catalogue("Shape Blur", "{\"radius\":5}", half);
  EXPECT_NEAR(mixed.at(10, 5, 0), 1.0f, 1e-6f);
  EXPECT_GT(mixed.at(10, 5, 3), 0.2f);
  EXPECT_LT(mixed.at(10, 5, 3), 0.8f);
  // Far from the red, all clear: colour 0, alpha 0.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(mixed.at(19, 5, c), 0.0f);
  // The ring's hole: a lone bright pixel keeps none of its own value.
  Rgba dot = Rgba::uniform(21, 21, {0.0f, 0.0f, 0.0f, 1.0f});
  dot.at(10, 10, 0) = 1.0f;
  const Rgba ring = ornifex_test::catalogue("Shape Blur", "{\"radius\":5,\"shape\":\"ring\"}", dot);
  EXPECT_EQ(ring.at(10, 10, 0), 0.0f);
  EXPECT_NEAR(ring.at(15, 10, 0), 1.0f / 56.0f, 1e-7f);
}

// The rows walked span by span (and, for a tile of much work, side by side)
// give the bits of every pixel averaged on its own.
TEST(ShapeBlur, RowsSpanBySpanMatchThePlainPrefixMeans) {
  std::mt19937 gen(17);
  std::uniform_real_distribution<float> u(-0.2f, 1.2f);
  const struct {
    uint8_t shape;
    float radius;
    std::size_t channels;
    uint8_t alpha;
    Rect tile, out;
  } cases[] = {
      {0, 5.0f, 4, 1, {-30, 10, 90, 70}, {-20, 20, 80, 60}},
      {1, 7.5f, 3, 0, {0, 0, 50, 40}, {0, 0, 50, 40}},  // the aperture leaves the tile
      {6, 12.0f, 2, 1, {5, 5, 80, 60}, {30, 9, 31, 58}},
      {7, 9.0f, 1, 1, {0, 0, 60, 60}, {10, 10, 50, 50}},
      {8, 20.0f, 5, 1, {0, 0, 70, 50}, {21, 21, 49, 29}},
      // Enough work to run its rows side by side.
      {4, 150.0f, 4, 1, {-200, -200, 520, 460}, {0, 0, 300, 240}},
  };
  for (const auto& k : cases) {
    Image tile;
    tile.rect = k.tile;
    tile.channels = k.channels;
    tile.data.resize(std::size_t(k.tile.width()) * k.tile.height() * k.channels);
    for (float& v : tile.data) v = u(gen);
    const TileContext ctx{k.tile, 3, k.alpha};
    const auto prepared = shape_blur::Prepared::make(k.shape, k.radius);
    const auto fast = prepared.checked_run(tile, k.out, ctx);
    ASSERT_TRUE(fast);
    EXPECT_TRUE(ornifex_test::same_bits(*fast, reference_run(prepared.spans, tile, k.out, k.alpha != 0)))
        << int(k.shape) << " radius " << k.radius << ", " << k.channels << " channels";
  }
}

TEST(ShapeBlur, ATileThatCannotRunIsAnErrorNotAnUntouchedImage) {
  const Rect r{0, 0, 4, 4};
  const TileContext ctx{r, 3, 1};
  const auto prepared = shape_blur::Prepared::make(0, 10.0f);
  // One sample short: the sizes do not match.
  Image bad = shape_tile_of(r, 4, std::vector<float>(63, 0.5f));
  EXPECT_FALSE(prepared.checked_run(bad, r, ctx));
  auto run = prepared.run(bad, r, ctx);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), shape_blur::kNoBuffers);
  auto dispatched = kernel(FilterParams::ShapeBlur{}, bad, r, ctx);
  ASSERT_FALSE(dispatched.ok());
  EXPECT_EQ(dispatched.error(), shape_blur::kNoBuffers);
  // The direct form gives nothing for it, and for an empty output rect or a
  // tile without channels an empty result is the answer.
  EXPECT_TRUE(blur2::shape_blur(bad, r, ctx, 0, 10.0f).empty());
  Image good = shape_tile_of(r, 4, std::vector<float>(64, 0.5f));
  EXPECT_EQ(prepared.checked_run(good, Rect{}, ctx)->size(), 0u);
  // A radius below half a pixel, or not a number, gives the pixel itself.
  for (const float radius : {0.3f, std::nanf(""), -4.0f}) {
    auto same = shape_blur::Prepared::make(2, radius).checked_run(good, r, ctx);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, good.data);
  }
}
