// Add Noise, Median and Dust & Scratches.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "catalogue_run.h"
#include "ornifex/algo/noise.h"
#include "tile_harness.h"

namespace {

using namespace ornifex_algo;
using ornifex_test::catalogue;
using ornifex_test::Rgba;

// Bit patterns let comparisons tell -0 from +0 and match NaN with NaN, which == cannot.
uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

// a < b in the IEEE total order: -NaN, numbers (-0 before +0), +NaN.
bool total_less(float a, float b) {
  // Three groups: negative NaN 0, every number 1, positive NaN 2; two NaNs of one sign are equal,
  // so neither is less.
  auto group = [](float v) { return std::isnan(v) ? (std::signbit(v) ? 0 : 2) : 1; };
  if (group(a) != group(b)) return group(a) < group(b);
  if (std::isnan(a)) return false;
  if (a != b) return a < b;
  // Equal numbers differ only as zeros: -0 is less than +0, and nothing else is.
  return std::signbit(a) && !std::signbit(b);
}

// The median of every channel over the disc dx^2 + dy^2 <= r^2 + r, with the
// image's edge pixels repeated beyond its border (what the tile engine reads).
Rgba brute_median(const Rgba& img, int r) {
  // Starts as a copy so the output has the input's size; every sample is then overwritten.
  Rgba out = img;
  std::vector<float> win;
  for (int y = 0; y < int(img.h); ++y)
    for (int x = 0; x < int(img.w); ++x)
      for (uint32_t c = 0; c < 4; ++c) {
        win.clear();
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx) {
            // The r^2 + r bound: at r = 1 it is 2, so the diagonals stay and the window is all 9
            // samples; at r = 3 it is 12, keeping (3, 1) at 10 but dropping (3, 2) at 13, for 37
            // samples.
            if (dx * dx + dy * dy > r * r + r) continue;
            const int sx = std::clamp(x + dx, 0, int(img.w) - 1), sy = std::clamp(y + dy, 0, int(img.h) - 1);
            win.push_back(img.at(uint32_t(sx), uint32_t(sy), c));
          }
        // The disc is symmetric about its centre, so windows have odd sizes and size / 2 is the
        // middle; total_less gives NaNs and signed zeros fixed places where a plain < would not.
        std::nth_element(win.begin(), win.begin() + std::ptrdiff_t(win.size() / 2), win.end(), total_less);
        out.at(uint32_t(x), uint32_t(y), c) = win[win.size() / 2];
      }
  return out;
}

::testing::AssertionResult noise_same_bits(const Rgba& a, const Rgba& b) {
  // Stops at the first differing sample and names its pixel and channel.
  for (std::size_t i = 0; i < a.v.size(); ++i)
    if (bits(a.v[i]) != bits(b.v[i]))
      return ::testing::AssertionFailure() << "sample " << i << " (pixel " << i / 4 << ", channel " << i % 4
                                           << "): " << a.v[i] << " vs " << b.v[i];
  return ::testing::AssertionSuccess();
}

// Random 8-bit levels (alpha too), optionally with samples off that grid.
enum class Extra { None, OneOffGrid, SignedZerosAndNaN, Dense };
// Every sample, alpha included, starts as k / 255 for k in 0..255; the extras then overwrite
// samples picked from all four channels.
Rgba levels(uint32_t w, uint32_t h, uint32_t seed, Extra extra) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> q(0, 255);
  Rgba img = Rgba::filled(w, h, [&](uint32_t, uint32_t) {
    return std::array<float, 4>{float(q(gen)) / 255.0f, float(q(gen)) / 255.0f, float(q(gen)) / 255.0f,
                                float(q(gen)) / 255.0f};
  });
  std::uniform_int_distribution<std::size_t> pick(0, img.v.size() - 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  switch (extra) {
    case Extra::None:
      break;
    case Extra::OneOffGrid:
      // 0.5 lies between 127/255 and 128/255, so it is off the byte grid.
      img.v[pick(gen)] = 0.5f;
      break;
    case Extra::SignedZerosAndNaN:
      // Forty writes cycle through the seven specials, so each is written five or six times; a
      // pick may repeat and overwrite an earlier write.
      for (int i = 0; i < 40; ++i) {
        const float special[] = {-0.0f, 0.0f, nan, -nan, -1.5f, 2.0f, std::numeric_limits<float>::infinity()};
        img.v[pick(gen)] = special[i % 7];
      }
      break;
    case Extra::Dense: {
      std::uniform_real_distribution<float> d(-0.25f, 1.25f);
      // Dense replaces every sample with a value in [-0.25, 1.25), so samples leave the grid and
      // some fall outside 0..1.
      for (float& s : img.v) s = d(gen);
      break;
    }
  }
  return img;
}

// The pairs show how radius maps to the disc: 1.4 gives 1 and 1.5 gives 2. Each case gets its own
// seed.
TEST(MedianFilter, EqualsBruteForceOnAndOffTheByteGrid) {
  struct Case {
    float radius;
    int disc;  // the window radius the filter must use
    Extra extra;
  };
  const std::vector<Case> cases = {
      {1, 1, Extra::None},      {1, 1, Extra::SignedZerosAndNaN}, {1.4f, 1, Extra::Dense},
      {1.5f, 2, Extra::None},   {2, 2, Extra::OneOffGrid},         {3, 3, Extra::SignedZerosAndNaN},
      {4, 4, Extra::Dense},     {5, 5, Extra::None},               {5, 5, Extra::SignedZerosAndNaN},
      {7, 7, Extra::OneOffGrid},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const Rgba img = levels(37, 29, seed++, c.extra);
    // std::to_string writes the float with six decimals, 1.4 as 1.400000.
    const std::string opts = "{\"radius\":" + std::to_string(c.radius) + "}";
    EXPECT_TRUE(noise_same_bits(catalogue("median", opts, img), brute_median(img, c.disc))) << opts << " extra "
                                                                                      << int(c.extra);
  }
}

TEST(MedianFilter, RankedPathMatchesDirectSelectionWithZerosOutsideTheSource) {
  // The kernel called on a source that does not cover the windows: missing
  // positions count as 0, and the ranked walk must agree with the nine-sample
  // selection of radius 1 as well as with a brute force at radius 3.
  Image src;
  // The source covers x 3..40 and y -2..25, 37 x 27 pixels of two channels, while the tile runs x
  // 0..43 and y -4..27, so windows near every edge reach past it.
  src.rect = {3, -2, 40, 25};
  src.channels = 2;
  std::mt19937 gen(9);
  std::uniform_int_distribution<int> q(0, 255);
  // Every 11th sample is 0.3, making ties; sample 17 is then set to -0, so the order of signed
  // zeros matters.
  for (std::size_t i = 0; i < std::size_t(37) * 27 * 2; ++i) src.data.push_back(i % 11 == 0 ? 0.3f : float(q(gen)) / 255.0f);
  src.data[17] = -0.0f;
  const Rect tile{0, -4, 43, 27};
  const auto direct = noise::median_direct(src, tile, noise::MedianMode::Median, 0.0f);
  // At radius 1 the ranked walk must give the same bits as median_direct's selection over nine
  // samples.
  const auto ranked = noise::median_ranked(src, tile, 1, noise::MedianMode::Median, 0.0f);
  EXPECT_TRUE(ornifex_test::same_bits(direct, ranked));

  const auto r3 = noise::median_ranked(src, tile, 3, noise::MedianMode::Median, 0.0f);
  const auto w = noise::disc_rows(3);
  // Half-widths per row of the radius-3 disc: 3 + 5 + 7 + 7 + 7 + 5 + 3 = 37 samples, so index 18
  // is the median.
  ASSERT_EQ(w, (std::vector<int32_t>{1, 2, 3, 3, 3, 2, 1}));
  std::vector<float> win;
  for (int32_t y = tile.y0; y < tile.y1; ++y)
    for (int32_t x = tile.x0; x < tile.x1; ++x)
      for (std::size_t c = 0; c < 2; ++c) {
        win.clear();
        for (int dy = -3; dy <= 3; ++dy)
          for (int dx = -w[std::size_t(dy + 3)]; dx <= w[std::size_t(dy + 3)]; ++dx)
            win.push_back(src.holds(x + dx, y + dy) ? src.px(x + dx, y + dy)[c] : 0.0f);
        ASSERT_EQ(win.size(), 37u);
        std::nth_element(win.begin(), win.begin() + 18, win.end(), total_less);
        // Output is row-major over the tile with two samples per pixel.
        const std::size_t at = (std::size_t(y - tile.y0) * tile.width() + std::size_t(x - tile.x0)) * 2 + c;
        ASSERT_EQ(bits(r3[at]), bits(win[18])) << x << "," << y << " c" << c;
      }
}

TEST(MedianFilter, ATileOfMuchWorkWalksInBandsToTheSameBits) {
  // A window this wide over a tile this large walks in bands of rows side by
  // side; narrow strips of the same tile walk whole. Both modes, a channel
  // of one value and a channel of values off the 8-bit grid, with the
  // source not covering every window.
  Image src;
  // The 300 x 220 source starts 10 columns left of the 300 x 240 tile and 5 rows below its top, so
  // some windows fall outside it.
  src.rect = {-10, 5, 290, 225};
  src.channels = 3;
  std::mt19937 gen(31);
  std::uniform_real_distribution<float> d(-0.25f, 1.25f);
  std::uniform_int_distribution<int> q(0, 255);
  for (int32_t y = src.rect.y0; y < src.rect.y1; ++y)
    for (int32_t x = src.rect.x0; x < src.rect.x1; ++x) {
      // Channel 0 on the byte grid, channel 1 one constant, channel 2 off the grid and partly
      // outside 0..1.
      src.data.push_back(float(q(gen)) / 255.0f);
      src.data.push_back(0.75f);
      src.data.push_back(d(gen));
    }
  const Rect tile{0, 0, 300, 240};
  const int32_t r = 170;
  const auto mode = noise::MedianMode::DustAndScratches;
  const auto whole = noise::median_ranked(src, tile, r, mode, 30.0f);
  std::vector<float> strips(whole.size());
  // Six strips of 50 columns cover the 300-wide tile; each is computed alone and its rows copied
  // into place.
  for (int32_t x0 = tile.x0; x0 < tile.x1; x0 += 50) {
    const Rect strip{x0, tile.y0, x0 + 50, tile.y1};
    const auto part = noise::median_ranked(src, strip, r, mode, 30.0f);
    // Row y of a strip holds 50 x 3 samples and goes to row y of the whole, starting at column x0
    // - tile.x0.
    for (std::ptrdiff_t y = 0; y < std::ptrdiff_t(tile.height()); ++y)
      std::copy_n(part.begin() + y * 50 * 3, 50 * 3,
                  strips.begin() + (y * std::ptrdiff_t(tile.width()) + (x0 - tile.x0)) * 3);
  }
  EXPECT_TRUE(ornifex_test::same_bits(whole, strips));
}

TEST(MedianFilter, SpeckVanishesAndStraightEdgesStay) {
  for (int r = 1; r <= 5; ++r) {
    const std::string opts = "{\"radius\":" + std::to_string(r) + "}";
    Rgba speck = Rgba::filled(21, 17, [](uint32_t, uint32_t) { return std::array<float, 4>{0.2f, 0.4f, 0.6f, 1}; });
    const Rgba flat = speck;
    // One pixel at (10, 8) turns white in colour; at every radius from 1 to 5 the median must
    // restore the flat colour exactly.
    for (uint32_t c = 0; c < 3; ++c) speck.at(10, 8, c) = 1.0f;
    EXPECT_TRUE(noise_same_bits(catalogue("median", opts, speck), flat)) << opts;

    for (bool vertical : {false, true}) {
      const Rgba edge = Rgba::filled(24, 20, [&](uint32_t x, uint32_t y) {
        // A straight edge between rows or columns 8 and 9, which the median must leave unchanged.
        const float v = (vertical ? x : y) < 9 ? 0.0f : 1.0f;
        return std::array<float, 4>{v, v, v, 1};
      });
      EXPECT_TRUE(noise_same_bits(catalogue("median", opts, edge), edge)) << opts << " vertical " << vertical;
    }
  }
}

TEST(DustAndScratches, ThresholdKeepsSamplesNearTheirMedian) {
  const Rgba img = levels(33, 26, 21, Extra::None);
  // 255 levels keep every sample of a 0..1 image.
  for (const char* opts : {R"({"radius":1,"threshold":255})", R"({"radius":4,"threshold":255})"})
    EXPECT_TRUE(noise_same_bits(catalogue("dustAndScratches", opts, img), img)) << opts;
  // 0 replaces every sample that differs from its median: the median itself.
  for (int r : {1, 3})
    EXPECT_TRUE(noise_same_bits(catalogue("dustAndScratches", "{\"radius\":" + std::to_string(r) + ",\"threshold\":0}", img),
                          brute_median(img, r)));
  // In between, a sample is kept exactly when it lies within threshold / 255.
  const Rgba med = brute_median(img, 2);
  const Rgba out = catalogue("dustAndScratches", R"({"radius":2,"threshold":40})", img);
  for (std::size_t i = 0; i < img.v.size(); ++i) {
    // 40 / 255 is about 0.157; the test is made in float, and a difference equal to it keeps the
    // sample.
    const bool keep = std::fabs(img.v[i] - med.v[i]) <= 40.0f / 255.0f;
    ASSERT_EQ(bits(out.v[i]), bits(keep ? img.v[i] : med.v[i])) << i;
  }
}

TEST(AddNoise, SeededPerPixelAndTileIndependent) {
  // Alpha is 0 where (x + y) % 9 == 0 and 1 elsewhere; colours vary with position.
  const Rgba img = Rgba::filled(40, 30, [](uint32_t x, uint32_t y) {
    return std::array<float, 4>{float(x) / 40, 0.5f, float(y) / 30, (x + y) % 9 == 0 ? 0.0f : 1.0f};
  });
  for (const char* dist : {"uniform", "gaussian"}) {
    for (const char* mono : {"false", "true"}) {
      const std::string opts = std::string("{\"seed\":7,\"amount\":40,\"distribution\":\"") + dist +
                               "\",\"monochromatic\":" + mono + "}";
      // Two runs with the same options must give identical bits.
      const Rgba a = catalogue("addNoise", opts, img), b = catalogue("addNoise", opts, img);
      EXPECT_TRUE(noise_same_bits(a, b)) << opts;
      std::string other = opts;
      // Swaps seed 7 for 8; the first ":7," in the string is the seed, which opens the options.
      other.replace(other.find(":7,"), 3, ":8,");
      const Rgba c = catalogue("addNoise", other, img);
      for (uint32_t y = 0; y < img.h; ++y)
        for (uint32_t x = 0; x < img.w; ++x) {
          // Alpha never changes; colour changes only where alpha is not 0.
          const bool clear = img.at(x, y, 3) == 0.0f;
          EXPECT_EQ(a.at(x, y, 3), img.at(x, y, 3));
          for (uint32_t ch = 0; ch < 3; ++ch) {
            if (clear) {
              ASSERT_EQ(a.at(x, y, ch), img.at(x, y, ch)) << opts;  // transparent pixels stay
            } else {
              ASSERT_NE(a.at(x, y, ch), c.at(x, y, ch)) << opts << " " << x << "," << y;  // another seed: new noise
              // At amount 40 no colour sample moves by more than 0.2 x 5.7 / 2 = 0.57.
              ASSERT_LE(std::fabs(a.at(x, y, ch) - img.at(x, y, ch)), 0.2f * 5.7f / 2.0f);
            }
          }
          // Monochromatic noise moves every channel by the same offset.
          if (std::string(mono) == "true" && !clear) {
            // Only channels 0 and 1 are compared, within 1e-6 to allow for float rounding.
            ASSERT_NEAR(a.at(x, y, 0) - img.at(x, y, 0), a.at(x, y, 1) - img.at(x, y, 1), 1e-6f);
          }
        }
    }
  }
  // The same bits for every tile side and thread count.
  const Rect bounds{-5, 3, 290, 200};
  const auto src = ornifex_test::random_surface(bounds, 3);
  // Both values of the second field, with amount 12.5 and seed 7 held fixed.
  for (uint8_t gaussian : {0, 1})
    EXPECT_TRUE(ornifex_test::tile_invariant(src, filters::AddNoise{12.5f, gaussian, false, 7}, bounds));
}

TEST(AddNoise, AmountSetsTheSpreadAndNothingIsClamped) {
  const Rgba white = Rgba::filled(64, 64, [](uint32_t, uint32_t) { return std::array<float, 4>{1, 1, 1, 1}; });
  struct Case {
    const char* distribution;
    // A uniform spread of width 1 has sd 1 / sqrt(12) = 0.5 / sqrt(3), about 0.289.
    double sd;  // amount 100: uniform on [-0.5, 0.5), Gaussian sd 0.25
  };
  for (const Case& c : {Case{"uniform", 0.5 / std::sqrt(3.0)}, Case{"gaussian", 0.25}}) {
    const Rgba out =
        catalogue("addNoise", std::string(R"({"amount":100,"distribution":")") + c.distribution + "\"}", white);
    double sum = 0, sq = 0;
    int above = 0, n = 0;
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 64; ++x)
        for (uint32_t ch = 0; ch < 3; ++ch, ++n) {
          const double d = out.at(x, y, ch) - 1.0;
          sum += d, sq += d * d;
          // Counts samples pushed above 1; clamping at 1 would leave this near 0 and fail the 0.5
          // check below.
          above += d > 0;
        }
    // Means over n = 64 x 64 x 3 = 12288 samples.
    EXPECT_NEAR(sum / n, 0.0, 0.02) << c.distribution;
    EXPECT_NEAR(std::sqrt(sq / n), c.sd, 0.02) << c.distribution;
    EXPECT_NEAR(double(above) / n, 0.5, 0.03) << c.distribution;
  }
}

}  // namespace
