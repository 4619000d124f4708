/*
 * Checks the painterly filters against images whose right answer can be worked out by hand. Each
 * test runs one filter in place and checks chosen pixels, that alpha survives, and that the
 * parameter values meant to do nothing leave every bit unchanged. Oil paint is instead compared
 * bit for bit with reference_oil, a slow version that rebuilds every histogram bin for every
 * pixel. The status each filter returns is dropped with a void cast; only the image contents are
 * checked.
 */
#include "ops/filter/filter_paint.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/saturate.h"
#include "ops/filter_test_util.h"

namespace {

using namespace filter_test;
using ops::RgbaFloatImage;
namespace f = ops::filter;

// Radius 2 at (2, 2) gives four 3x3 quadrants that share the centre pixel. The top-left one is
// exactly the flat block, with zero spread, so its mean must win exactly. Alpha must come through
// untouched, and radius 0 must leave every bit as it was.
TEST(Kuwahara, FlatQuadrantWinsAndAlphaStays) {
  // Top-left 3x3 block flat, the rest noisy: the centre pixel (2, 2) with
  // radius 2 has the flat block as its top-left quadrant.
  RgbaFloatImage img = random_image(5, 5, 3, 0.0f, 1.0f, true);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 3; ++x) {
      img.px(x, y)[0] = 0.25f;
      img.px(x, y)[1] = 0.5f;
      img.px(x, y)[2] = 0.75f;
    }
  // Kept both to compare alpha afterwards and as the input for the radius-0 run.
  const RgbaFloatImage before = img;
  (void)f::kuwahara(img, 2);
  EXPECT_FLOAT_EQ(img.px(2, 2)[0], 0.25f);
  EXPECT_FLOAT_EQ(img.px(2, 2)[1], 0.5f);
  EXPECT_FLOAT_EQ(img.px(2, 2)[2], 0.75f);
  for (size_t i = 0; i < img.pixel_count(); ++i) EXPECT_EQ(img.data[i * 4 + 3], before.data[i * 4 + 3]);
  RgbaFloatImage zero = before;
  (void)f::kuwahara(zero, 0);
  EXPECT_TRUE(same_bits(zero, before));
}

// With a flat structure tensor the anisotropic filter has no direction to follow, so it must give
// the same bits as plain Kuwahara at the same radius.
TEST(AnisotropicKuwahara, ZeroGradientUsesAxisAlignedQuadrants) {
  // Luminance differences this small leave the tensor under its threshold.
  const RgbaFloatImage in = random_image(9, 7, 4, 0.5f, 0.5001f, true);
  RgbaFloatImage a = in, k = in;
  (void)f::anisotropic_kuwahara(a, 2);
  (void)f::kuwahara(k, 2);
  EXPECT_TRUE(same_bits(a, k)) << first_difference(a, k);
  // A single 9x1 row must come out unchanged at radius 2.
  RgbaFloatImage line = random_image(9, 1, 5);
  const RgbaFloatImage lb = line;
  (void)f::anisotropic_kuwahara(line, 2);
  EXPECT_TRUE(same_bits(line, lb));
}

// A flat image must map to a red channel of 1 with its alpha of 0.5 kept, and stripes that vary
// only along x must map to cyan.
TEST(OrientationField, FlatIsWhiteAndVerticalStripesAreCyan) {
  RgbaFloatImage flat = filled(6, 6, 0.4f, 0.4f, 0.4f, 0.5f);
  (void)f::orientation_field(flat, 2.0f);
  for (size_t i = 0; i < flat.pixel_count(); ++i) {
    EXPECT_EQ(flat.data[i * 4], 1.0f);
    EXPECT_EQ(flat.data[i * 4 + 3], 0.5f);
  }
  RgbaFloatImage stripes(12, 8);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 12; ++x) {
      float* p = stripes.px(x, y);
      // (x / 2) % 2 makes stripes two pixels wide: x 0-1 black, 2-3 white, 4-5 black, and so on.
      // The image therefore varies only along x.
      p[0] = p[1] = p[2] = (x / 2) % 2 ? 1.0f : 0.0f;
      p[3] = 1.0f;
    }
  (void)f::orientation_field(stripes, 0.0f);
  // (5, 4) lies inside a black stripe; the expected colour there is red near 0 with green and blue
  // exactly 1.
  const float* p = stripes.px(5, 4);
  EXPECT_NEAR(p[0], 0.0f, 1e-5f);
  EXPECT_EQ(p[1], 1.0f);
  EXPECT_EQ(p[2], 1.0f);
}

// Dense bins exactly as described: counts and sums per bin, cleared per pixel.
RgbaFloatImage reference_oil(const RgbaFloatImage& in, int64_t r, uint64_t levels) {
  // out starts as a copy, and only channels 0 to 2 are written, so alpha passes through unchanged.
  RgbaFloatImage out = in;
  const int64_t W = in.width, H = in.height;
  // q spreads luminance in [0, 1] over bins 0..levels-1. For example, levels = 5 gives q = 4, and
  // a luminance of 0.6 lands in bin round(2.4) = 2.
  const float q = float(levels - 1);
  std::vector<uint64_t> cnt(levels);
  std::vector<float> sums(levels * 3);
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      // Counts and sums are cleared for each output pixel, so nothing carries over from one window
      // to the next.
      std::fill(cnt.begin(), cnt.end(), 0);
      std::fill(sums.begin(), sums.end(), 0.0f);
      for (int64_t dy = -r; dy <= r; ++dy)
        for (int64_t dx = -r; dx <= r; ++dx) {
          // Window positions pass through clamp_i before reading, so every window reads (2r+1)^2
          // samples, border pixels included.
          const float* p = in.px(uint32_t(clamp_i(x + dx, W)), uint32_t(clamp_i(y + dy, H)));
          // The grouping (r+g)+b fixes the order of the float additions, and a bit-exact
          // comparison depends on that order.
          const float l = (0.2126f * p[0] + 0.7152f * p[1]) + 0.0722f * p[2];
          const float prod = std::round(q * l);
          // A product of zero or less goes to bin 0, and large ones are capped at the last bin.
          // Inputs run from -0.1 to 1.1, so both ends are reached.
          const uint64_t b = std::min<uint64_t>(levels - 1, prod <= 0.0f ? 0 : quiba::sat_cast<uint64_t>(prod));
          cnt[b]++;
          for (int c = 0; c < 3; ++c) sums[b * 3 + c] += p[c];
        }
      uint64_t win = 0;
      for (uint64_t b = 0; b < levels; ++b)
        if (cnt[b] >= cnt[win]) win = b;
      // The winning bin holds at least one sample. A count of 1 divides by 1 and larger counts
      // divide by the count, giving that bin's mean colour.
      const float div = cnt[win] < 2 ? 1.0f : float(cnt[win]);
      for (int c = 0; c < 3; ++c) out.px(uint32_t(x), uint32_t(y))[c] = sums[win * 3 + c] / div;
    }
  return out;
}

TEST(OilPaint, MatchesDenseBins) {
  const RgbaFloatImage in = random_image(11, 8, 9, -0.1f, 1.1f, true);
  // The pairs cover few levels with many ties, more levels than window samples, a single bin (q =
  // 0, so the whole window is averaged), radius 0 (each pixel alone), and levels far above the
  // pixel count.
  for (auto [r, levels] : {std::pair{2, 5}, std::pair{1, 300}, std::pair{3, 1}, std::pair{0, 8}, std::pair{1, 100000}}) {
    RgbaFloatImage got = in;
    (void)f::oil_paint(got, uint64_t(r), uint64_t(levels));
    EXPECT_TRUE(same_bits(got, reference_oil(in, r, uint64_t(levels)))) << r << " " << levels;
  }
  RgbaFloatImage none = in;
  (void)f::oil_paint(none, 3, 0);
  EXPECT_TRUE(same_bits(none, in));
  // A level count far beyond the pixel count needs no bin table of that size.
  RgbaFloatImage many = in;
  (void)f::oil_paint(many, 1, 2147483647u);
  // Only alpha is checked here, because reference_oil sizes its count and sum tables by the level
  // count.
  for (size_t i = 0; i < many.pixel_count(); ++i) EXPECT_EQ(many.data[i * 4 + 3], in.data[i * 4 + 3]);
}

// White must stay white with its alpha kept, and strength 0 must change nothing. At strength 1 the
// output must be grey (red equal to green) and within [0, 1].
TEST(PencilSketch, WhiteStaysWhiteAndZeroStrengthDoesNothing) {
  RgbaFloatImage white = filled(5, 4, 1, 1, 1, 0.7f);
  (void)f::pencil_sketch(white, 3.0f);
  for (size_t i = 0; i < white.pixel_count(); ++i) {
    EXPECT_EQ(white.data[i * 4], 1.0f);
    EXPECT_EQ(white.data[i * 4 + 3], 0.7f);
  }
  const RgbaFloatImage in = random_image(5, 4, 2);
  RgbaFloatImage img = in;
  (void)f::pencil_sketch(img, 0.0f);
  EXPECT_TRUE(same_bits(img, in));
  (void)f::pencil_sketch(img, 1.0f);
  for (size_t i = 0; i < img.pixel_count(); ++i) {
    EXPECT_EQ(img.data[i * 4], img.data[i * 4 + 1]);
    EXPECT_GE(img.data[i * 4], 0.0f);
    EXPECT_LE(img.data[i * 4], 1.0f);
  }
}

TEST(Pixelate, BlocksCutAtTheEdgeAndAlphaAveraged) {
  RgbaFloatImage img(5, 5);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 5; ++x) {
      float* p = img.px(x, y);
      p[0] = float(x);
      p[1] = float(y);
      p[2] = 0.0f;
      p[3] = float(x + y) / 8.0f;
    }
  f::pixelate(img, 2);
  // The block at the origin covers x 0-1 and y 0-1. Red averages 0 and 1 to 0.5, green does the
  // same, and alpha averages (0+1+1+2)/8 over four pixels to 0.125.
  EXPECT_EQ(img.px(0, 0)[0], 0.5f);
  EXPECT_EQ(img.px(1, 1)[1], 0.5f);
  EXPECT_EQ(img.px(1, 1)[3], 0.125f);
  // Column x = 4 forms blocks one pixel wide. Red stays 4, green at (4, 1) averages y 0 and 1 to
  // 0.5, and (4, 4) is a lone pixel with alpha 8/8 = 1.
  EXPECT_EQ(img.px(4, 0)[0], 4.0f);
  EXPECT_EQ(img.px(4, 1)[1], 0.5f);
  EXPECT_EQ(img.px(4, 4)[3], 1.0f);
  // Row y = 4 forms blocks one pixel tall; (2, 4) shares its block with (3, 4), so red is 2.5.
  EXPECT_EQ(img.px(2, 4)[0], 2.5f);
  const RgbaFloatImage in = random_image(4, 4, 1);
  // Block sizes 0 and 1 must both leave every bit unchanged.
  for (uint64_t s : {0u, 1u}) {
    RgbaFloatImage c = in;
    f::pixelate(c, s);
    EXPECT_TRUE(same_bits(c, in));
  }
}

// Half grey must come out as pure 0 or 1 in each colour channel, with alpha left at 0.6 and a
// black first pixel. The mean red over the 256 pixels must stay within 0.05 of 0.5.
TEST(Dither, HalfGreyStartsBlackAndKeepsItsMean) {
  RgbaFloatImage img = filled(16, 16, 0.5f, 0.5f, 0.5f, 0.6f);
  f::dither(img);
  EXPECT_EQ(img.px(0, 0)[0], 0.0f);
  double sum = 0;
  for (size_t i = 0; i < img.pixel_count(); ++i) {
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(img.data[i * 4 + c] == 0.0f || img.data[i * 4 + c] == 1.0f);
    EXPECT_EQ(img.data[i * 4 + 3], 0.6f);
    sum += img.data[i * 4];
  }
  EXPECT_NEAR(sum / 256.0, 0.5, 0.05);
}

}  // namespace
