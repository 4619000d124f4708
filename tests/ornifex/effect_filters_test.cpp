// The stylize, minimum/maximum/offset, custom, HSB/HSL, colour-to-alpha and
// video filters: their results on small images, run through the tile engine
// (edge pixels replicated beyond the image as in every catalogue run), and
// their independence of the tile side and thread count for options the
// catalogue-wide test does not reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "ornifex/algo/color_to_alpha.h"
#include "ornifex/algo/hash.h"
#include "ornifex/algo/other.h"
#include "ornifex/algo/stylize.h"
#include "tile_harness.h"

using namespace ornifex_algo;
using ornifex_test::random_surface;
using ornifex_test::same_bits;
using ornifex_test::whole_run;
using P = FilterParams;

namespace {

using Px = std::vector<float>;

// w x h copies of one pixel.
Px effect_flat(int32_t w, int32_t h, std::initializer_list<float> pixel) {
  Px v;
  v.reserve(std::size_t(w) * h * 4);
  for (int32_t i = 0; i < w * h; ++i)
    for (float s : pixel) v.push_back(s);
  return v;
}

Px effect_pixel(const Px& v, int32_t w, int32_t x, int32_t y) {
  const auto at = v.begin() + (std::ptrdiff_t(y) * w + x) * 4;
  return Px(at, at + 4);
}

// A random opaque image as samples.
Px effect_noisy(int32_t w, int32_t h, uint32_t seed) { return random_surface({0, 0, w, h}, seed, true).read_region({0, 0, w, h}); }

void expect_near(const Px& got, std::initializer_list<float> want, float tol, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  std::size_t i = 0;
  for (float v : want) EXPECT_NEAR(got[i++], v, tol) << what << " sample " << i - 1;
}

}  // namespace

TEST(EffectHash, MixerValuesAndKeys) {
  EXPECT_EQ(hash_mix(0), 0u);
  EXPECT_EQ(hash_mix(1), 0x688990c0u);
  EXPECT_EQ(hash_mix(0xdeadbeefu), 0xe628c683u);
  EXPECT_EQ(hash_unit(1), float(0x688990u) / 16777216.0f);
  EXPECT_LT(hash_unit(0xffffffffu), 1.0f);
  // Negative coordinates wrap modulo 2^32.
  EXPECT_EQ(pixel_key(-3, 7, 5), 0xa8850f6du);
  EXPECT_EQ(pixel_key(int64_t(1) << 32, 0, 0), 0u);
}

TEST(MinMax, RunningExtremeMatchesTheWindowedExtreme) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (std::size_t n : {1u, 2u, 7u, 40u}) {
    std::vector<float> in(n);
    for (float& v : in) v = d(gen);
    for (std::size_t k : {0u, 1u, 2u, 3u, 5u, 40u, 41u}) {
      for (bool maximum : {false, true}) {
        std::vector<float> out;
        other::running_extreme(in, k, maximum, out);
        if (k <= 1) {
          EXPECT_EQ(out, in);
          continue;
        }
        ASSERT_EQ(out.size(), n < k ? 0 : n - k + 1) << n << " " << k;
        for (std::size_t i = 0; i < out.size(); ++i) {
          const auto [lo, hi] = std::minmax_element(in.begin() + std::ptrdiff_t(i), in.begin() + std::ptrdiff_t(i + k));
          EXPECT_EQ(out[i], maximum ? *hi : *lo) << n << " " << k << " " << i;
        }
      }
    }
  }
  // The minimum passes over a NaN; the maximum keeps an earlier one.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> out;
  other::running_extreme({nan, 1, 2}, 2, false, out);
  EXPECT_EQ(out, (std::vector<float>{1, 1}));
  other::running_extreme({nan, 1, 2}, 2, true, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_EQ(out[1], 2.0f);
}

TEST(MinMax, SquaresAndDiscsMatchADirectSearch) {
  const int32_t w = 23, h = 17;
  const Px src = random_surface({0, 0, w, h}, 9).read_region({0, 0, w, h});  // alpha varies too
  auto at = [&](int32_t x, int32_t y, int c) {
    return src[(std::size_t(std::clamp(y, 0, h - 1)) * w + std::size_t(std::clamp(x, 0, w - 1))) * 4 + c];
  };
  struct Case {
    float radius;
    uint8_t preserve;
  };
  for (const Case& c : {Case{0.2f, 0}, Case{0.9f, 1}, Case{1.0f, 0}, Case{1.5f, 0}, Case{1.5f, 1}, Case{2.0f, 1},
                        Case{3.7f, 1}, Case{3.7f, 0}}) {
    for (bool maximum : {false, true}) {
      P params = maximum ? P(P::Maximum{c.radius, c.preserve}) : P(P::Minimum{c.radius, c.preserve});
      const Px got = whole_run(params, src, w, h);
      // The window: half-widths per row offset.
      std::vector<std::pair<int, int>> rows;
      if (c.preserve == 0) {
        const int R = int(std::lround(c.radius));
        for (int dy = -R; dy <= R; ++dy) rows.push_back({dy, R});
      } else {
        const int R = int(std::floor(c.radius));
        for (int dy = -R; dy <= R; ++dy)
          rows.push_back({dy, int(std::floor(std::sqrt(std::max(c.radius * c.radius - float(dy * dy), 0.0f)) + 0.0001f))});
      }
      Px want(src.size());
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          for (int k = 0; k < 4; ++k) {
            float e = at(x, y, k);
            for (auto [dy, hw] : rows)
              for (int dx = -hw; dx <= hw; ++dx)
                e = maximum ? std::max(e, at(x + dx, y + dy, k)) : std::min(e, at(x + dx, y + dy, k));
            want[(std::size_t(y) * w + x) * 4 + k] = e;
          }
      EXPECT_TRUE(same_bits(got, want)) << params.label() << " radius " << c.radius << " preserve " << int(c.preserve);
    }
  }
}

TEST(MinMax, MaximumGrowsOneOpaquePixelIntoADisc) {
  Px src = effect_flat(9, 9, {0, 0, 0, 0});
  std::fill_n(src.begin() + (4 * 9 + 4) * 4, 4, 1.0f);
  const Px got = whole_run(P::Maximum{2.0f, 1}, src, 9, 9);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 9; ++x) {
      // Rows 2 away hold only the centre column, rows 1 away three columns.
      const int dy = std::abs(y - 4), dx = std::abs(x - 4);
      const bool in = dy == 0 ? dx <= 2 : dy == 1 ? dx <= 1 : dy == 2 && dx == 0;
      EXPECT_EQ(effect_pixel(got, 9, x, y)[3], in ? 1.0f : 0.0f) << x << "," << y;
    }
}

TEST(Offset, ShiftsWrapRepeatAndClear) {
  const int32_t w = 30, h = 8;
  const Px src = effect_noisy(w, h, 4);
  for (uint8_t mode : {0, 1, 2}) {
    const Px got = whole_run(P::Offset{10, 0, mode}, src, w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        Px want = x >= 10 ? effect_pixel(src, w, x - 10, y) : mode == 0 ? effect_pixel(src, w, x + 20, y)
                                                     : mode == 1 ? effect_pixel(src, w, 0, y)
                                                                 : Px{0, 0, 0, 0};
        ASSERT_EQ(effect_pixel(got, w, x, y), want) << int(mode) << " " << x << "," << y;
      }
  }
  // A multiple of the canvas size with wrap reproduces the image.
  EXPECT_EQ(whole_run(P::Offset{-3 * w, 5 * h, 0}, src, w, h), src);
}

TEST(Offset, ShiftsOfTheWholeIntegerRangeDoNotOverflow) {
  // Positions are taken in 64 bits: x - INT32_MIN and x - INT32_MAX are exact.
  const int32_t w = 7, h = 5;
  const Px src = effect_noisy(w, h, 8);
  const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  for (auto [hs, vs] : {std::pair{lo, hi}, std::pair{hi, lo}, std::pair{lo, lo}}) {
    const Px got = whole_run(P::Offset{hs, vs, 0}, src, w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int64_t sx = ((int64_t(x) - hs) % w + w) % w, sy = ((int64_t(y) - vs) % h + h) % h;
        ASSERT_EQ(effect_pixel(got, w, x, y), effect_pixel(src, w, int32_t(sx), int32_t(sy))) << hs << " " << vs;
      }
    // Far away: every pixel repeats a corner, or is cleared.
    EXPECT_EQ(effect_pixel(whole_run(P::Offset{hs, vs, 1}, src, w, h), w, 3, 2),
              effect_pixel(src, w, hs > 0 ? 0 : w - 1, vs > 0 ? 0 : h - 1));
    EXPECT_EQ(whole_run(P::Offset{hs, vs, 2}, src, w, h), effect_flat(w, h, {0, 0, 0, 0}));
  }
}

TEST(Stylize, PerPixelRulesDesaturateFindEdgesAndEmboss) {
  const Px probe = {0.75f, 0.5f, 1.2f, 0.3f, -0.2f, 0.25f, 0.0f, 0.9f};  // two pixels
  EXPECT_EQ(whole_run(P::Solarize{}, probe, 2, 1), (Px{0.25f, 0.5f, 1.0f - 1.2f, 0.3f, -0.2f, 0.25f, 0.0f, 0.9f}));
  EXPECT_EQ(whole_run(P::Invert{}, probe, 2, 1), (Px{0.25f, 0.5f, 1.0f - 1.2f, 0.3f, 1.0f - -0.2f, 0.75f, 1.0f, 0.9f}));
  EXPECT_EQ(whole_run(P::Desaturate{}, effect_flat(1, 1, {1, 0, 0, 0.5f}), 1, 1), (Px{0.299f, 0.299f, 0.299f, 0.5f}));

  EXPECT_EQ(whole_run(P::FindEdges{}, effect_flat(6, 5, {0.3f, 0.6f, 0.9f, 0.4f}), 6, 5), effect_flat(6, 5, {1, 1, 1, 0.4f}));
  // A step of 1 between columns 2 and 3: Gx = 4 on both sides of it.
  Px step = effect_flat(6, 5, {0, 0, 0, 1});
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 3; x < 6; ++x) std::fill_n(step.begin() + (y * 6 + x) * 4, 3, 1.0f);
  const Px edges = whole_run(P::FindEdges{}, step, 6, 5);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const float v = x == 2 || x == 3 ? 0.0f : 1.0f;
      EXPECT_EQ(effect_pixel(edges, 6, x, y), (Px{v, v, v, 1})) << x << "," << y;
    }

  EXPECT_EQ(whole_run(P::Emboss{}, effect_flat(8, 8, {0.2f, 0.7f, 0.1f, 0.6f}), 8, 8), effect_flat(8, 8, {0.5f, 0.5f, 0.5f, 0.6f}));
  // Amount 500 across the step: the default angle compares the pixel 2 up and
  // left with the one 2 down and right, so near a dark-to-bright step the
  // relief saturates to 0, near a bright-to-dark one to 1; far from it 0.5.
  const Px relief = whole_run(P::Emboss{135.0f, 3.0f, 500.0f}, step, 6, 5);
  Px back = step;
  for (std::size_t i = 0; i < back.size(); ++i)
    if (i % 4 != 3) back[i] = 1.0f - back[i];
  const Px raised = whole_run(P::Emboss{135.0f, 3.0f, 500.0f}, back, 6, 5);
  for (int32_t x = 0; x < 6; ++x) {
    const bool near_step = x >= 1 && x <= 4;
    EXPECT_EQ(effect_pixel(relief, 6, x, 2)[0], near_step ? 0.0f : 0.5f) << x;
    EXPECT_EQ(effect_pixel(raised, 6, x, 2)[0], near_step ? 1.0f : 0.5f) << x;
    EXPECT_EQ(effect_pixel(raised, 6, x, 2)[3], 1.0f);
  }
}

TEST(Stylize, MosaicCellsAndTheirMeans) {
  // 25 wide, cells of 10: the last column of cells averages its 5 columns.
  Px src(25 * 2 * 4);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 25; ++x) {
      float* p = src.data() + (y * 25 + x) * 4;
      p[0] = float(x), p[1] = p[2] = 0.0f, p[3] = 1.0f;
    }
  const Px got = whole_run(P::Mosaic{10.0f}, src, 25, 2);
  for (int32_t x = 0; x < 25; ++x) EXPECT_EQ(effect_pixel(got, 25, x, 1)[0], x < 10 ? 4.5f : x < 20 ? 14.5f : 22.0f) << x;
  // 2.5 rounds to cells of 3.
  const Px three = whole_run(P::Mosaic{2.5f}, src, 25, 2);
  EXPECT_EQ(effect_pixel(three, 25, 2, 0)[0], 1.0f);
  EXPECT_EQ(effect_pixel(three, 25, 3, 0)[0], 4.0f);
  // Transparent pixels do not darken a cell; an all-transparent cell is 0.
  Px half = effect_flat(2, 2, {0, 0, 0, 0});
  std::copy_n(Px{1, 0, 0, 1}.begin(), 4, half.begin());
  std::copy_n(Px{1, 0, 0, 1}.begin(), 4, half.begin() + 4);
  EXPECT_EQ(whole_run(P::Mosaic{2.0f}, half, 2, 2), effect_flat(2, 2, {1, 0, 0, 0.5f}));
  EXPECT_EQ(whole_run(P::Mosaic{2.0f}, effect_flat(2, 2, {0.3f, 0.2f, 0.1f, 0}), 2, 2), effect_flat(2, 2, {0, 0, 0, 0}));
  // Pixels of a cell that the source does not hold count but add nothing.
  const Image two{{1, 0, 0, 1, 1, 0, 0, 1}, {0, 0, 2, 1}, 4};
  EXPECT_EQ(stylize::mosaic(two, {0, 0, 2, 1}, {{0, 0, 4, 1}, 3, 1}, 4.0f), effect_flat(2, 1, {1, 0, 0, 0.5f}));
}

TEST(Custom, KernelOffsetAndScale) {
  const int32_t w = 9, h = 7;
  const Px src = random_surface({0, 0, w, h}, 12).read_region({0, 0, w, h});
  EXPECT_EQ(whole_run(P::Custom::read(nlohmann::json::object(), {}), src, w, h), src);
  // No weight at all: unchanged rather than offset / 255.
  EXPECT_EQ(whole_run(P::Custom::read(nlohmann::json::parse(R"({"kernel":[0,0],"offset":100})"), {}), src, w, h), src);
  const Px up = whole_run(P::Custom::read(nlohmann::json::parse(R"({"offset":255})"), {}), src, w, h);
  // Weight 1 at index 0 only: the pixel two up and two to the left; scale 2 halves it.
  const Px corner = whole_run(P::Custom::read(nlohmann::json::parse(R"({"kernel":[1],"scale":2})"), {}), src, w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const Px s = effect_pixel(src, w, x, y), far = effect_pixel(src, w, std::max(x - 2, 0), std::max(y - 2, 0));
      EXPECT_EQ(effect_pixel(up, w, x, y), (Px{1.0f + s[0], 1.0f + s[1], 1.0f + s[2], s[3]}));
      EXPECT_EQ(effect_pixel(corner, w, x, y), (Px{far[0] / 2, far[1] / 2, far[2] / 2, s[3]}));
    }
}

TEST(HsbHsl, ConversionsBetweenTheReadings) {
  struct Case {
    uint8_t in, out;
    Px px, want;
  };
  const Case cases[] = {
      {0, 1, {1, 0, 0, 0.5f}, {0, 1, 1, 0.5f}},       // red as HSB
      {1, 0, {0, 1, 1, 0.5f}, {1, 0, 0, 0.5f}},       // and back
      {0, 2, {1, 0, 0, 1}, {0, 1, 0.5f, 1}},          // red as HSL
      {0, 1, {0.4f, 0.4f, 0.4f, 1}, {0, 0, 0.4f, 1}},  // grey: no hue, no saturation
      {0, 2, {0.4f, 0.4f, 0.4f, 1}, {0, 0, 0.4f, 1}},
      {0, 1, {0, 0, 1, 1}, {4.0f / 6.0f, 1, 1, 1}},   // blue
      {2, 1, {1.0f, 1, 0.5f, 1}, {0, 1, 1, 1}},       // hue 1 wraps to red
      {1, 1, {1.5f, -2, 7, 1}, {1.5f, -2, 7, 1}},     // equal modes: unchanged, even out of range
      {0, 1, {1.5f, -2, 0, 1}, {0, 1, 1, 1}},         // clamped first
  };
  for (const Case& c : cases) {
    const Px got = whole_run(P::HsbHsl{c.in, c.out}, c.px, 1, 1);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-6f) << int(c.in) << "->" << int(c.out);
  }
}

TEST(ColorToAlpha, NeededOpacityAndThresholds) {
  auto c2a = [](const char* options, Px px) {
    return whole_run(P::ColorToAlpha::read(nlohmann::json::parse(options), {}), px, int32_t(px.size() / 4), 1);
  };
  EXPECT_EQ(c2a("{}", {1, 1, 1, 1, 0, 0, 0, 1}), (Px{1, 1, 1, 0, 0, 0, 0, 1}));
  // Over white, (0.5, 0.75, 1) needs opacity 0.5 and becomes (0, 0.5, 1).
  expect_near(c2a("{}", {0.5f, 0.75f, 1, 0.8f}), {0, 0.5f, 1, 0.4f}, 1e-6f, "half");
  // Key black: the needed opacity is the largest sample.
  expect_near(c2a(R"({"color":"#000000"})", {0.2f, 0.6f, 0.3f, 1}), {0.2f / 0.6f, 1, 0.5f, 0.6f}, 1e-6f, "black");
  // A key equal to the pixel clears it whatever the thresholds.
  EXPECT_EQ(c2a(R"({"color":[0.2,0.4,0.6],"transparencyThreshold":0.9})", {0.2f, 0.4f, 0.6f, 1})[3], 0.0f);
  // Equal thresholds: a hard cut at 0.5.
  const char* hard = R"({"transparencyThreshold":0.5,"opacityThreshold":0.5})";
  EXPECT_EQ(c2a(hard, {0.6f, 0.6f, 0.6f, 1}), (Px{1, 1, 1, 0}));
  EXPECT_EQ(c2a(hard, {0.4f, 0.4f, 0.4f, 1}), (Px{0.4f, 0.4f, 0.4f, 1}));
  // A format without alpha passes through.
  Image img{{1, 1, 1}, {0, 0, 1, 1}, 3};
  EXPECT_EQ(color_to_alpha::color_to_alpha(img, img.rect, {{0, 0, 1, 1}, 3, 0}, {1, 1, 1}, 0, 1), (Px{1, 1, 1}));
}

TEST(DeInterlace, RebuiltRowsAndTheirSources) {
  // Row y holds the value y in red.
  const int32_t w = 2, h = 5;
  Px src;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) src.insert(src.end(), {float(y), 0, 0, 1});
  auto reds = [&](uint8_t even, uint8_t interp) {
    const Px got = whole_run(P::DeInterlace{even, interp}, src, w, h);
    std::vector<float> r;
    for (int32_t y = 0; y < h; ++y) r.push_back(effect_pixel(got, w, 1, y)[0]);
    return r;
  };
  EXPECT_EQ(reds(0, 1), (std::vector<float>{1, 1, 2, 3, 3}));  // first copies below, last copies above
  EXPECT_EQ(reds(0, 0), (std::vector<float>{1, 1, 1, 3, 3}));  // duplication: the row above (below for the first)
  EXPECT_EQ(reds(1, 1), (std::vector<float>{0, 1, 2, 3, 4}));  // rows 1 and 3 are means of their neighbours
  EXPECT_EQ(reds(1, 0), (std::vector<float>{0, 0, 2, 2, 4}));
  // One row: nothing below, left alone.
  EXPECT_EQ(whole_run(P::DeInterlace{}, Px{0.1f, 0.2f, 0.3f, 1}, 1, 1), (Px{0.1f, 0.2f, 0.3f, 1}));
  // Means are alpha weighted.
  EXPECT_EQ(effect_pixel(whole_run(P::DeInterlace{1, 1}, Px{1, 0, 0, 1, 9, 9, 9, 9, 0.5f, 0.5f, 0.5f, 0}, 1, 3), 1, 0, 1),
            (Px{1, 0, 0, 0.5f}));
  EXPECT_EQ(effect_pixel(whole_run(P::DeInterlace{1, 1}, Px{1, 0, 0, 0, 9, 9, 9, 9, 0.5f, 0.5f, 0.5f, 0}, 1, 3), 1, 0, 1),
            (Px{0, 0, 0, 0}));
}

TEST(NtscColors, ChromaShrinksLumaAndHueStay) {
  auto yiq = [](const Px& p) {
    return std::array<float, 3>{0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2],
                                0.595716f * p[0] - 0.274453f * p[1] - 0.321263f * p[2],
                                0.211456f * p[0] - 0.522591f * p[1] + 0.311135f * p[2]};
  };
  for (const Px& legal : {Px{0.5f, 0.5f, 0.5f, 1}, Px{0.6f, 0.4f, 0.3f, 0.7f}, Px{0, 0, 0, 1}, Px{1, 1, 1, 1}})
    EXPECT_EQ(whole_run(P::NtscColors{}, legal, 1, 1), legal);
  for (const Px& hot : {Px{1, 0, 0, 1}, Px{1, 1, 0, 0.5f}, Px{0, 0, 1, 1}}) {
    const Px got = whole_run(P::NtscColors{}, hot, 1, 1);
    const auto a = yiq(hot), b = yiq(got);
    EXPECT_NEAR(b[0], a[0], 2e-3f);                                     // luma
    EXPECT_NEAR(std::atan2(b[2], b[1]), std::atan2(a[2], a[1]), 1e-3f);  // hue
    const float c = std::hypot(b[1], b[2]);
    EXPECT_LT(c, std::hypot(a[1], a[2]));
    EXPECT_TRUE(b[0] + c <= 1.2172f && b[0] - c >= -0.2983f) << b[0] << " " << c;
    EXPECT_EQ(got[3], hot[3]);
  }
}

TEST(EffectFilters, OptionsBeyondTheDefaultsKeepTheirBitsOverTilesAndThreads) {
  // In the sanitizer pass a quarter of the pixels, still split by the two
  // smaller tile sides.
  const Rect bounds = quiba_test::sanitizer_pass() ? Rect{-37, 11, 130, 130} : Rect{-37, 11, 300, 240};
  const auto src = random_surface(bounds, 21);
  const P cases[] = {
      P::Minimum{50.0f, 0},         P::Maximum{7.5f, 1},         P::Minimum{3.2f, 1},
      P::Offset{-1000, 77, 0},      P::Offset{13, -9, 1},        P::Offset{std::numeric_limits<int32_t>::min(), 5, 2},
      P::Mosaic{7.5f},              P::Emboss{-30.0f, 6.0f, 250.0f}, P::DeInterlace{1, 0},
      P::DeInterlace{0, 1},         P::HsbHsl{2, 1},             P::HsbHsl{1, 2},
      P::Custom::read(nlohmann::json::parse(R"({"kernel":[1,-2,3,0,5,6,0,0,0,0,0,0,4,0,0,0,0,0,0,0,0,0,0,0,-7],"scale":3})"), {}),
      P::ColorToAlpha::read(nlohmann::json::parse(R"({"color":"#336699","transparencyThreshold":0.1,"opacityThreshold":0.8})"), {}),
  };
  for (const P& p : cases) EXPECT_TRUE(ornifex_test::tile_invariant(src, p, bounds)) << p.label();
}
