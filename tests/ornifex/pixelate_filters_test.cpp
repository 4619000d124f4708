// Color Halftone, Crystallize, Pointillize, Facet, Fragment and Mezzotint.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "catalogue_run.h"
#include "ornifex/algo/pixelate.h"
#include "tile_harness.h"

namespace {

using namespace ornifex_algo;
using ornifex_test::catalogue;
using ornifex_test::Rgba;

using Px4 = std::array<float, 4>;

Rgba pix_flat(uint32_t w, uint32_t h, Px4 px) {
  return Rgba::filled(w, h, [&](uint32_t, uint32_t) { return px; });
}

Rgba pix_noisy(uint32_t w, uint32_t h, uint32_t seed, float lo = 0.0f, float hi = 1.0f, bool opaque = true) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  return Rgba::filled(w, h, [&](uint32_t, uint32_t) { return Px4{d(gen), d(gen), d(gen), opaque ? 1.0f : d(gen)}; });
}

Px4 pix_pixel(const Rgba& img, uint32_t x, uint32_t y) {
  return {img.at(x, y, 0), img.at(x, y, 1), img.at(x, y, 2), img.at(x, y, 3)};
}

TEST(ColorHalftone, WhiteStaysWhiteAndBlackFillsWithDots) {
  const Rgba white = pix_flat(50, 40, {1, 1, 1, 1});
  EXPECT_EQ(catalogue("colorHalftone", "{}", white).v, white.v);
  // Black: every dot has half the cell's diagonal as radius, so the dots meet
  // and only small gaps near the cell corners stay partly light.
  const Rgba out = catalogue("colorHalftone", R"({"maxRadius":6})", pix_flat(60, 60, {0, 0, 0, 0.5f}));
  double sum = 0;
  for (uint32_t y = 0; y < 60; ++y)
    for (uint32_t x = 0; x < 60; ++x) {
      for (uint32_t c = 0; c < 3; ++c) sum += out.at(x, y, c);
      ASSERT_EQ(out.at(x, y, 3), 0.5f);  // alpha passes through
    }
  EXPECT_LT(sum / (60 * 60 * 3), 0.1);
  // A mid grey lies between the two, and darker input gives darker output.
  auto mean = [](const Rgba& img) {
    double s = 0;
    for (std::size_t i = 0; i < img.v.size(); ++i)
      if (i % 4 != 3) s += img.v[i];
    return s / double(img.v.size() / 4 * 3);
  };
  const double light = mean(catalogue("colorHalftone", "{}", pix_flat(60, 60, {0.8f, 0.8f, 0.8f, 1})));
  const double dark = mean(catalogue("colorHalftone", "{}", pix_flat(60, 60, {0.3f, 0.3f, 0.3f, 1})));
  EXPECT_GT(light, dark);
  EXPECT_NEAR(light, 0.8, 0.1);
  EXPECT_NEAR(dark, 0.3, 0.1);
}

TEST(Crystallize, SameCellsForEveryTilingAndAlphaWeightedMeans) {
  const Rect bounds{0, 0, 300, 230};
  const auto src = ornifex_test::random_surface(bounds, 4);
  std::vector<float> a, b;
  EXPECT_TRUE(ornifex_test::tile_invariant(src, filters::Crystallize{10.0f, 0}, bounds, {}, &a));
  EXPECT_TRUE(ornifex_test::tile_invariant(src, filters::Crystallize{10.0f, 5}, bounds, {}, &b));
  EXPECT_NE(a, b);  // another seed moves the seed points

  // Distinct colours make the cells visible: about one per 10 x 10 pixels,
  // and the cells the border cuts.
  const Rgba img = pix_noisy(100, 80, 3);
  const Rgba out = catalogue("crystallize", R"({"cellSize":10})", img);
  std::set<std::tuple<float, float, float>> cells;
  for (uint32_t y = 0; y < 80; ++y)
    for (uint32_t x = 0; x < 100; ++x) cells.insert({out.at(x, y, 0), out.at(x, y, 1), out.at(x, y, 2)});
  EXPECT_GE(cells.size(), 70u);
  EXPECT_LE(cells.size(), 120u);

  // Transparent pixels do not tint their cell; alpha is the plain mean; an
  // all-transparent image stays colourless.
  Rgba red = pix_flat(60, 50, {1, 0, 0, 1});
  for (uint32_t y = 0; y < 50; y += 2)
    for (uint32_t x = 0; x < 60; x += 3) red.at(x, y, 2) = 1, red.at(x, y, 3) = 0;
  const Rgba r = catalogue("crystallize", R"({"cellSize":8})", red);
  double alpha = 0;
  for (uint32_t y = 0; y < 50; ++y)
    for (uint32_t x = 0; x < 60; ++x) {
      if (r.at(x, y, 3) > 0) {
        ASSERT_NEAR(r.at(x, y, 0), 1.0f, 1e-6f);
      }
      ASSERT_EQ(r.at(x, y, 2), 0.0f);
      alpha += r.at(x, y, 3);
    }
  EXPECT_NEAR(alpha / (60 * 50), 5.0 / 6.0, 0.05);
  const Rgba clear = catalogue("crystallize", "{}", pix_flat(30, 30, {0.4f, 0.5f, 0.6f, 0}));
  EXPECT_EQ(clear.v, pix_flat(30, 30, {0, 0, 0, 0}).v);
}

TEST(Pointillize, DotsOnTheBackground) {
  const Rgba img = pix_flat(80, 60, {0, 0, 0, 0.3f});
  const Rgba out = catalogue("pointillize", R"({"cellSize":12,"background":"#ff0000"})", img);
  int background = 0;
  for (uint32_t y = 0; y < 60; ++y)
    for (uint32_t x = 0; x < 80; ++x) {
      const Px4 p = pix_pixel(out, x, y);
      if (p == Px4{1, 0, 0, 1}) ++background;
      ASSERT_GE(p[3], 0.3f - 1e-6f);  // never below the source's alpha
      ASSERT_LE(p[1], 0.04f + 1e-6f);  // a dot's colour: black, jittered by at most 0.04
    }
  EXPECT_GT(background, 80 * 60 / 20);
  EXPECT_LT(background, 80 * 60 / 2);
}

TEST(Facet, FlatStaysAndEdgesStaySharp) {
  const Rgba grey = pix_flat(30, 20, {0.3f, 0.6f, 0.9f, 1});
  const Rgba out = catalogue("facet", "{}", grey);
  for (std::size_t i = 0; i < out.v.size(); ++i) ASSERT_NEAR(out.v[i], grey.v[i], 1e-6f);
  for (bool vertical : {true, false}) {
    const Rgba edge = Rgba::filled(30, 20, [&](uint32_t x, uint32_t y) {
      return (vertical ? x : y) < 9 ? Px4{0.25f, 0.5f, 0.75f, 1} : Px4{1, 0.5f, 0, 1};
    });
    EXPECT_EQ(catalogue("facet", "{}", edge).v, edge.v) << vertical;
  }
}

TEST(Fragment, APixelShowsFourTimesAtAQuarter) {
  Rgba img = pix_flat(40, 30, {0, 0, 0, 1});
  img.at(20, 15, 0) = img.at(20, 15, 1) = img.at(20, 15, 2) = 1.0f;
  const Rgba out = catalogue("fragment", "{}", img);
  const std::set<std::pair<uint32_t, uint32_t>> copies = {{16, 15}, {24, 15}, {20, 11}, {20, 19}};
  for (uint32_t y = 0; y < 30; ++y)
    for (uint32_t x = 0; x < 40; ++x) {
      const float want = copies.count({x, y}) ? 0.25f : 0.0f;
      ASSERT_EQ(pix_pixel(out, x, y), (Px4{want, want, want, 1})) << x << "," << y;
    }
  // Alpha weights the colour; where every sampled alpha is 0 all is 0.
  const Rgba clear = catalogue("fragment", "{}", pix_flat(20, 20, {0.7f, 0.7f, 0.7f, 0}));
  EXPECT_EQ(clear.v, pix_flat(20, 20, {0, 0, 0, 0}).v);
}

TEST(Mezzotint, OnlyZeroOrOneForEveryType) {
  const char* types[] = {"fineDots",   "mediumDots",  "grainyDots",   "coarseDots",    "shortLines",
                         "mediumLines", "longLines", "shortStrokes", "mediumStrokes", "longStrokes"};
  Rgba img = pix_noisy(64, 48, 12, -0.2f, 1.2f, false);
  for (const char* type : types) {
    const Rgba out = catalogue("mezzotint", std::string(R"({"seed":3,"type":")") + type + "\"}", img);
    int ones = 0;
    for (std::size_t i = 0; i < img.v.size(); ++i) {
      if (i % 4 == 3) {
        ASSERT_EQ(out.v[i], img.v[i]) << type;  // alpha unchanged
        continue;
      }
      ASSERT_TRUE(out.v[i] == 0.0f || out.v[i] == 1.0f) << type << " " << i << ": " << out.v[i];
      if (img.v[i] <= 0.0f) {
        ASSERT_EQ(out.v[i], 0.0f) << type;
      }
      if (img.v[i] >= 1.0f) {
        ASSERT_EQ(out.v[i], 1.0f) << type;
      }
      ones += out.v[i] == 1.0f;
    }
    // Inputs spread evenly over -0.2..1.2 give about half ones.
    EXPECT_NEAR(double(ones) / (64 * 48 * 3), 0.5, 0.08) << type;
  }
  const Rect bounds{0, 0, 280, 200};
  const auto src = ornifex_test::random_surface(bounds, 2);
  for (uint8_t t : {2, 6, 9}) EXPECT_TRUE(ornifex_test::tile_invariant(src, filters::Mezzotint{t, 11}, bounds));
}

TEST(Mezzotint, LongLinesHoldTheirThresholdFor32Pixels) {
  std::set<int> phases;
  for (int32_t y = -3; y < 40; ++y) {
    std::vector<int> starts;  // where the threshold changes along the row
    float last = pixelate::mezzo_threshold(6, -100, y, 0, 5);
    for (int32_t x = -99; x < 200; ++x) {
      const float t = pixelate::mezzo_threshold(6, x, y, 0, 5);
      if (t != last) starts.push_back(x);
      last = t;
    }
    ASSERT_GE(starts.size(), 8u);
    for (std::size_t i = 1; i < starts.size(); ++i) ASSERT_EQ(starts[i] - starts[i - 1], 32) << y;
    phases.insert(((starts[0] % 32) + 32) % 32);
    // Channels have patterns of their own.
    EXPECT_NE(pixelate::mezzo_threshold(6, 0, y, 1, 5), pixelate::mezzo_threshold(6, 0, y, 0, 5));
  }
  EXPECT_GT(phases.size(), 10u);  // each row has its own phase
}

}  // namespace
