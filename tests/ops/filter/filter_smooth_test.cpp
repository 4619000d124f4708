/*
 * Tests the smoothing filters and their shared helpers against direct, slow reference versions.
 * The references are a separable two-pass convolution with mirrored edges, a premultiplied-alpha
 * variant for translucent images, a sorted-window median and a patch-by-patch non-local means.
 * Most checks use same_bits, so the filters must repeat the reference's float operations in the
 * same order. The image shapes are chosen to take different routes: wide rows, single rows or
 * columns, and kernels far larger than the image. Further tests pin the edge cases: parameters
 * that must change nothing, alpha handling, mass conservation and NaN input.
 */
#include "ops/filter/filter_smooth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ops/filter_test_util.h"
#include "ops/filter/filter_common.h"

namespace {

using namespace filter_test;
using ops::RgbaFloatImage;
namespace f = ops::filter;

// Plain separable pass written straight from the formula.
RgbaFloatImage reference_separable(const RgbaFloatImage& in, const std::vector<float>& kx,
                                   const std::vector<float>& ky, bool mean) {
  // Runs a horizontal pass from in into mid, then a vertical pass from mid into out, over all four
  // channels, with positions reflected through mirror_loop. When mean is set, each pass divides by
  // the kernel length, so a kernel of ones averages the window.
  const int64_t W = in.width, H = in.height;
  // The radius is half the length rounded down, which centres an odd-length kernel. A one-tap
  // kernel has radius 0 and copies the input.
  const int64_t rx = int64_t(kx.size() / 2), ry = int64_t(ky.size() / 2);
  RgbaFloatImage mid(in.width, in.height), out(in.width, in.height);
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x)
      for (int c = 0; c < 4; ++c) {
        float s = 0.0f;
        for (int64_t k = -rx; k <= rx; ++k) s += kx[size_t(k + rx)] * in.px(uint32_t(mirror_loop(x + k, W)), uint32_t(y))[c];
        mid.px(uint32_t(x), uint32_t(y))[c] = mean ? s / float(kx.size()) : s;
      }
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x)
      for (int c = 0; c < 4; ++c) {
        float s = 0.0f;
        for (int64_t k = -ry; k <= ry; ++k) s += ky[size_t(k + ry)] * mid.px(uint32_t(x), uint32_t(mirror_loop(y + k, H)))[c];
        out.px(uint32_t(x), uint32_t(y))[c] = mean ? s / float(ky.size()) : s;
      }
  return out;
}

// Indices from -60 to 60 reach many lengths past both ends for every length from 1 to 7, so
// repeated reflections are compared as well as single ones.
TEST(FilterCommon, MirrorClosedFormMatchesTheReflectionLoop) {
  for (int64_t n = 1; n <= 7; ++n)
    for (int64_t i = -60; i <= 60; ++i) ASSERT_EQ(ops::filter::detail::mirror(i, n), mirror_loop(i, n)) << i << " " << n;
  EXPECT_EQ(ops::filter::detail::mirror(-1, 5), 1);
  EXPECT_EQ(ops::filter::detail::mirror(5, 5), 4);
}

TEST(GaussianKernel, LengthsSymmetryAndSum) {
  // The expected lengths fit a radius of three sigma rounded down, never below 1. Sigma 2.5 gives
  // 7 taps each side, 15 in all, and sigma 0.01 still gives 3.
  const struct { float sigma; size_t len; } cases[] = {{0.5f, 3}, {0.7f, 5}, {1.0f, 7}, {2.5f, 15}, {0.01f, 3}, {3.0f, 19}};
  for (const auto& c : cases) {
    const auto k = f::build_gaussian_kernel(c.sigma);
    ASSERT_EQ(k.size(), c.len) << c.sigma;
    float sum = 0.0f;
    for (size_t i = 0; i < k.size(); ++i) {
      EXPECT_EQ(k[i], k[k.size() - 1 - i]);
      sum += k[i];
    }
    // The weights must be symmetric, sum to 1 within 1e-6, and peak at the centre.
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    EXPECT_GT(k[k.size() / 2], k[0]);
  }
  // Zero, negative and NaN sigmas must give the identity kernel {1}. Infinite and very large
  // sigmas must give an empty kernel.
  for (float s : {0.0f, -2.0f, NAN}) EXPECT_EQ(f::build_gaussian_kernel(s), std::vector<float>{1.0f});
  for (float s : {INFINITY, 1e30f, 1e7f}) EXPECT_TRUE(f::build_gaussian_kernel(s).empty()) << s;
}

// A unit impulse on black, blurred with equal sigmas, must keep a total of 1. It must be symmetric
// under left-right flips, up-down flips and transposition, keep alpha at 1, and still peak at the
// centre.
TEST(GaussianBlur, WhitePixelSpreadsToUnitSymmetricMass) {
  RgbaFloatImage img = filled(31, 31, 0, 0, 0, 1);
  img.px(15, 15)[0] = 1.0f;
  (void)f::anisotropic_blur(img, 2.0f, 2.0f);
  double sum = 0.0;
  for (uint32_t y = 0; y < 31; ++y)
    for (uint32_t x = 0; x < 31; ++x) {
      const float v = img.px(x, y)[0];
      sum += v;
      EXPECT_EQ(v, img.px(30 - x, y)[0]);
      EXPECT_EQ(v, img.px(x, 30 - y)[0]);
      EXPECT_EQ(v, img.px(y, x)[0]);
      EXPECT_NEAR(img.px(x, y)[3], 1.0f, 1e-6f);
    }
  EXPECT_NEAR(sum, 1.0, 1e-5);
  EXPECT_GT(img.px(15, 15)[0], img.px(16, 15)[0]);
}

TEST(GaussianBlur, StraightPassMatchesPlainFormula) {
  // The cases include sy = 0 (a one-tap kernel), an image one pixel wide, and sigma 20 on a
  // 64-pixel row.
  const struct { uint32_t w, h; float sx, sy; } cases[] = {
      {23, 17, 1.3f, 2.1f}, {5, 4, 6.0f, 6.0f}, {40, 3, 3.0f, 0.0f}, {1, 9, 2.0f, 1.0f}, {64, 64, 20.0f, 0.5f}};
  for (const auto& c : cases) {
    const RgbaFloatImage in = random_image(c.w, c.h, 3, -0.5f, 1.5f, true);
    RgbaFloatImage got = in;
    (void)f::anisotropic_blur_straight(got, c.sx, c.sy);
    const RgbaFloatImage want =
        reference_separable(in, f::build_gaussian_kernel(c.sx), f::build_gaussian_kernel(c.sy), false);
    EXPECT_TRUE(same_bits(got, want)) << c.w << "x" << c.h << ": " << first_difference(got, want);
  }
}

// The blur of translucent images: colours premultiplied by alpha, the plain
// passes, then divided back and clamped where alpha is not about zero.
RgbaFloatImage reference_premultiplied(const RgbaFloatImage& in, const std::vector<float>& kx,
                                       const std::vector<float>& ky) {
  RgbaFloatImage pre = in;
  for (size_t i = 0; i < pre.pixel_count(); ++i)
    for (int c = 0; c < 3; ++c) pre.data[i * 4 + c] = pre.data[i * 4 + c] * pre.data[i * 4 + 3];
  RgbaFloatImage out = reference_separable(pre, kx, ky, false);
  for (size_t i = 0; i < out.pixel_count(); ++i) {
    const float a = out.data[i * 4 + 3];
    // The test !(a > 1e-6f) also skips NaN alpha. Pixels it skips keep their premultiplied colour.
    if (!(a > 1e-6f)) continue;
    const float inv = 1.0f / a;
    for (int c = 0; c < 3; ++c) out.data[i * 4 + c] = std::clamp(out.data[i * 4 + c] * inv, 0.0f, 1.0f);
  }
  return out;
}

// Shapes that take different routes through the passes: rows wider than one
// column strip, columns shorter than, equal to and longer than the kernel's
// reach, kernels far larger than the image (mirrored many times), single
// rows and columns, odd widths, opaque and translucent images.
TEST(GaussianBlur, EveryShapeMatchesPlainFormula) {
  const struct { uint32_t w, h; float sx, sy; bool translucent; } cases[] = {
      {1031, 67, 3.0f, 3.0f, false}, {1031, 67, 20.0f, 20.0f, true}, {257, 301, 2.0f, 2.0f, true},
      {64, 130, 20.0f, 0.5f, false}, {7, 5, 50.0f, 50.0f, false},   {7, 5, 50.0f, 50.0f, true},
      {1, 40, 3.0f, 3.0f, false},    {40, 1, 3.0f, 3.0f, true},     {1, 1, 4.0f, 4.0f, false},
      {33, 9, 0.2f, 0.2f, true},     {9, 61, 5.0f, 5.0f, false},    {5, 31, 2.5f, 16.0f, false},
      {300, 19, 3.0f, 1.6f, false},  {301, 10, 3.0f, 3.0f, true},   {3, 11, 0.0f, 3.0f, false},
  };
  for (const auto& c : cases) {
    // The seed changes with the shape. Values from -0.25 to 1.25 push colours outside [0, 1], so
    // the clamp in the premultiplied path is exercised.
    const RgbaFloatImage in = random_image(c.w, c.h, c.w + c.h, -0.25f, 1.25f, c.translucent);
    const auto kx = f::build_gaussian_kernel(c.sx), ky = f::build_gaussian_kernel(c.sy);
    // Opaque images use the plain reference; translucent ones use premultiply, blur, then divide.
    const RgbaFloatImage want = c.translucent ? reference_premultiplied(in, kx, ky) : reference_separable(in, kx, ky, false);
    RgbaFloatImage got = in;
    // ASSERT ends the test on an error status, so a half-done image is never compared.
    ASSERT_TRUE(f::anisotropic_blur(got, c.sx, c.sy).ok());
    EXPECT_TRUE(same_bits(got, want)) << c.w << "x" << c.h << " " << c.sx << "/" << c.sy << ": "
                                      << first_difference(got, want);
  }
}

TEST(BoxBlur, EveryShapeMatchesPlainMean) {
  const struct { uint32_t w, h; uint64_t size; } cases[] = {
      {1031, 67, 3}, {1031, 67, 31}, {13, 7, 101}, {1, 50, 5}, {50, 1, 9}, {17, 16, 33},
  };
  for (const auto& c : cases) {
    const RgbaFloatImage in = random_image(c.w, c.h, uint32_t(c.size), 0.0f, 1.0f, true);
    // The box size becomes an odd window of 2*(size/2)+1 taps: 3 stays 3, and 100 becomes 101.
    const std::vector<float> ones(2 * (c.size / 2) + 1, 1.0f);
    const RgbaFloatImage want = reference_separable(in, ones, ones, true);
    RgbaFloatImage got = in;
    ASSERT_TRUE(f::box_blur(got, c.size).ok());
    EXPECT_TRUE(same_bits(got, want)) << c.w << "x" << c.h << " " << c.size << ": " << first_difference(got, want);
  }
}

TEST(GaussianBlur, OneAxisOnly) {
  RgbaFloatImage rows = random_image(12, 9, 5);
  for (uint32_t y = 0; y < 9; ++y)
    for (uint32_t x = 1; x < 12; ++x) std::copy_n(rows.px(0, y), 4, rows.px(x, y));
  RgbaFloatImage cols = rows;
  (void)f::anisotropic_blur(rows, 8.0f, 0.0f);  // rows are constant: nothing to smooth
  // Compared within 2e-6 rather than exactly, which leaves room for float rounding in the weighted
  // sums.
  for (size_t i = 0; i < rows.data.size(); ++i) EXPECT_NEAR(rows.data[i], cols.data[i], 2e-6f);
  (void)f::anisotropic_blur(cols, 0.0f, 8.0f);  // columns vary: smoothed
  EXPECT_NE(cols.px(0, 0)[0], rows.px(0, 0)[0]);
}

TEST(GaussianBlur, TransparentColourDoesNotBleed) {
  // Opaque blue surrounds one fully transparent yellow pixel. Premultiplying gives the hole no
  // colour weight, so no red may appear anywhere. Every alpha must stay above 0, and the hole's
  // alpha must stay below 1.
  RgbaFloatImage img = filled(9, 3, 0, 0, 1, 1);
  float* hole = img.px(4, 1);
  hole[0] = 1.0f; hole[1] = 1.0f; hole[2] = 0.0f; hole[3] = 0.0f;
  (void)f::anisotropic_blur(img, 1.0f, 1.0f);
  for (size_t i = 0; i < img.pixel_count(); ++i) {
    const float* p = img.data.data() + i * 4;
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_LE(p[2], 1.0f);
    EXPECT_GT(p[3], 0.0f);
  }
  EXPECT_LT(img.px(4, 1)[3], 1.0f);
}

TEST(GaussianBlur, FullyTransparentKeepsPremultipliedColour) {
  // Alpha 0 everywhere premultiplies every colour to 0, and the divide is skipped where alpha is
  // about 0. Every value, alpha included, must therefore end as 0.
  RgbaFloatImage img = filled(5, 5, 0.8f, 0.4f, 0.2f, 0.0f);
  (void)f::anisotropic_blur(img, 1.0f, 1.0f);
  for (float v : img.data) EXPECT_EQ(v, 0.0f);
}

TEST(GaussianBlur, NothingForNonPositiveSigmas) {
  const RgbaFloatImage in = random_image(7, 6, 1);
  // A NaN sigma must count as non-positive, like 0 and negatives.
  for (auto s : {std::pair{0.0f, 0.0f}, std::pair{-3.0f, -1.0f}, std::pair{NAN, 0.0f}}) {
    RgbaFloatImage img = in;
    (void)f::anisotropic_blur(img, s.first, s.second);
    EXPECT_TRUE(same_bits(img, in));
  }
}

TEST(BoxBlur, MatchesPlainMeanAndEvenSizesShareTheWindow) {
  const RgbaFloatImage in = random_image(40, 9, 11, 0.0f, 1.0f, true);
  for (uint64_t size : {3u, 7u, 31u, 100u}) {
    RgbaFloatImage got = in;
    (void)f::box_blur(got, size);
    const std::vector<float> ones(2 * (size / 2) + 1, 1.0f);
    const RgbaFloatImage want = reference_separable(in, ones, ones, true);
    EXPECT_TRUE(same_bits(got, want)) << size << ": " << first_difference(got, want);
  }
  // Size 4 makes the same five-tap window as size 5, so both must give the same bits.
  RgbaFloatImage four = in, five = in;
  (void)f::box_blur(four, 4);
  (void)f::box_blur(five, 5);
  EXPECT_TRUE(same_bits(four, five));
  // Sizes 0 and 1 must leave the image unchanged.
  for (uint64_t size : {0u, 1u}) {
    RgbaFloatImage img = in;
    (void)f::box_blur(img, size);
    EXPECT_TRUE(same_bits(img, in));
  }
}

// Only colour channels are filtered; alpha is copied from the input. Each window holds (2r+1)^2
// samples, an odd count, so after sorting v[size/2] is the exact middle: r = 1 gives 9 samples and
// index 4.
RgbaFloatImage reference_median(const RgbaFloatImage& in, int64_t r) {
  RgbaFloatImage out = in;
  const int64_t W = in.width, H = in.height;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) {
        std::vector<float> v;
        for (int64_t dy = -r; dy <= r; ++dy)
          for (int64_t dx = -r; dx <= r; ++dx)
            v.push_back(in.px(uint32_t(mirror_loop(x + dx, W)), uint32_t(mirror_loop(y + dy, H)))[c]);
        std::sort(v.begin(), v.end());
        out.px(uint32_t(x), uint32_t(y))[c] = v[v.size() / 2];
      }
  return out;
}

TEST(MedianBlur, MatchesSortedMiddleValue) {
  for (int64_t r : {1, 2, 3, 5}) {
    const RgbaFloatImage in = random_image(9, 6, uint32_t(r), -1.0f, 2.0f, true);
    RgbaFloatImage got = in;
    (void)f::median_blur(got, uint64_t(r));
    EXPECT_TRUE(same_bits(got, reference_median(in, r))) << r;
  }
}

TEST(MedianBlur, SpeckDisappearsAndAlphaStays) {
  // The single bright pixel is one of nine in any 3x3 window, so it can never be the middle value
  // and disappears. Its alpha of 0.9 stays, because alpha is not filtered.
  RgbaFloatImage img = filled(7, 7, 0.2f, 0.3f, 0.4f, 0.5f);
  float* p = img.px(3, 3);
  p[0] = p[1] = p[2] = 1.0f;
  p[3] = 0.9f;
  (void)f::median_blur(img, 1);
  for (uint32_t y = 0; y < 7; ++y)
    for (uint32_t x = 0; x < 7; ++x) {
      EXPECT_EQ(img.px(x, y)[0], 0.2f);
      EXPECT_EQ(img.px(x, y)[2], 0.4f);
    }
  EXPECT_EQ(img.px(3, 3)[3], 0.9f);
  RgbaFloatImage zero = img;
  (void)f::median_blur(zero, 0);
  EXPECT_TRUE(same_bits(zero, img));
}

TEST(MedianBlur, NotANumberValuesDoNotBreakSelection) {
  RgbaFloatImage img = random_image(6, 6, 2);
  // A stride of 7 over groups of four floats lands on every channel in turn, alpha included. NaN
  // breaks the ordering a selection relies on, so the only demand is that the call returns.
  for (size_t i = 0; i < img.data.size(); i += 7) img.data[i] = NAN;
  (void)f::median_blur(img, 2);  // must simply finish
  SUCCEED();
}

TEST(MotionBlur, TwoSamplesForLengthOneAndColumnsAtNinety) {
  const RgbaFloatImage in = random_image(8, 5, 4);
  RgbaFloatImage img = in;
  (void)f::motion_blur(img, 0.0f, 1.0f);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 1; x < 7; ++x)
      for (int c = 0; c < 4; ++c) {
        // Length 1 along angle 0 weights the left neighbour, the pixel and the right neighbour by
        // 1/4, 1/2 and 1/4. x runs from 1 to 6, so no edge pixel is checked.
        const float want = 0.25f * in.px(x - 1, y)[c] + 0.5f * in.px(x, y)[c] + 0.25f * in.px(x + 1, y)[c];
        EXPECT_NEAR(img.px(x, y)[c], want, 1e-6f);
      }
  RgbaFloatImage cols = random_image(6, 1, 9);
  // Rebuilds cols as a 6x8 image by copying its single row (6 pixels, 24 floats) into every row,
  // so each column is constant.
  cols = [&] {
    RgbaFloatImage t(6, 8);
    for (uint32_t y = 0; y < 8; ++y) std::copy_n(cols.px(0, 0), 24, t.px(0, y));
    return t;
  }();
  RgbaFloatImage blurred = cols;
  (void)f::motion_blur(blurred, 90.0f, 5.0f);  // along columns, which are constant
  for (size_t i = 0; i < cols.data.size(); ++i) EXPECT_NEAR(blurred.data[i], cols.data[i], 1e-5f);
  RgbaFloatImage half = in;
  (void)f::motion_blur(half, 30.0f, 0.5f);
  EXPECT_TRUE(same_bits(half, in));
}

TEST(BilateralBlur, SmallDiameterKeepsColoursAndAlpha) {
  const RgbaFloatImage in = random_image(6, 5, 8, 0.0f, 1.0f, true);
  // Diameters 0 and 1 must leave the image unchanged. Diameter 5 must change colours but not
  // alpha.
  for (uint64_t d : {0u, 1u}) {
    RgbaFloatImage img = in;
    (void)f::bilateral_blur(img, d, 0.1f, 2.0f);
    EXPECT_TRUE(same_bits(img, in));
  }
  RgbaFloatImage img = in;
  (void)f::bilateral_blur(img, 5, 0.3f, 2.0f);
  for (size_t i = 0; i < img.pixel_count(); ++i) EXPECT_EQ(img.data[i * 4 + 3], in.data[i * 4 + 3]);
  EXPECT_FALSE(same_bits(img, in));
}

RgbaFloatImage reference_nlm(const RgbaFloatImage& in, int64_t S, int64_t P, float h) {
  // A is the patch area (2P+1)^2 and D is 3h^2, one h^2 per colour channel. So box/A/D is the mean
  // squared difference per sample divided by h^2, and the weight is exp of its negative.
  const int64_t W = in.width, H = in.height;
  const float A = float((2 * P + 1) * (2 * P + 1)), D = 3.0f * (h * h);
  RgbaFloatImage out = in;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      double acc[3] = {0, 0, 0}, sw = 0, wmax = 0;
      for (int64_t oy = -S; oy <= S; ++oy)
        for (int64_t ox = -S; ox <= S; ++ox) {
          // The zero offset is skipped; the centre's own weight is set after the loop.
          if (!ox && !oy) continue;
          double box = 0;
          // Patch positions around (x, y) are clamped to the image, so border patches are smaller.
          // The compared patch at the offset is read through mirror_loop.
          for (int64_t py = clamp_i(y - P, H); py <= clamp_i(y + P, H); ++py)
            for (int64_t px = clamp_i(x - P, W); px <= clamp_i(x + P, W); ++px) {
              const float* a = in.px(uint32_t(px), uint32_t(py));
              const float* b = in.px(uint32_t(mirror_loop(px + ox, W)), uint32_t(mirror_loop(py + oy, H)));
              for (int c = 0; c < 3; ++c) box += double(a[c] - b[c]) * double(a[c] - b[c]);
            }
          const double w = std::exp(-box / A / D);
          const float* q = in.px(uint32_t(mirror_loop(x + ox, W)), uint32_t(mirror_loop(y + oy, H)));
          for (int c = 0; c < 3; ++c) acc[c] += w * q[c];
          sw += w;
          wmax = std::max(wmax, w);
        }
      // The centre pixel takes the largest neighbour weight, floored at 1e-6, and the blend is
      // clamped to [0, 1]. With S = 1 there are 8 neighbour weights plus the centre's.
      const double ws = std::max(wmax, 1e-6);
      for (int c = 0; c < 3; ++c)
        out.px(uint32_t(x), uint32_t(y))[c] =
            float(std::clamp((ws * in.px(uint32_t(x), uint32_t(y))[c] + acc[c]) / (sw + ws), 0.0, 1.0));
    }
  return out;
}

TEST(NonLocalMeans, AgreesWithDirectPatchSums) {
  const RgbaFloatImage in = random_image(9, 7, 21, 0.0f, 1.0f, true);
  for (auto [S, P] : {std::pair{1, 0}, std::pair{2, 1}, std::pair{1, 3}}) {
    RgbaFloatImage got = in;
    (void)f::non_local_means(got, uint64_t(S), uint64_t(P), 0.3f);
    const RgbaFloatImage want = reference_nlm(in, S, P, 0.3f);
    // Compared within 2e-5 rather than bit for bit, since the reference accumulates in double.
    for (size_t i = 0; i < got.data.size(); ++i) ASSERT_NEAR(got.data[i], want.data[i], 2e-5f) << S << " " << P << " " << i;
    for (size_t i = 0; i < got.pixel_count(); ++i) EXPECT_EQ(got.data[i * 4 + 3], in.data[i * 4 + 3]);
  }
  // Search radius 0, and h equal to 0, negative or NaN, must each leave the image unchanged.
  for (auto [S, h] : {std::pair{0, 0.3f}, std::pair{2, 0.0f}, std::pair{2, -1.0f}, std::pair{2, NAN}}) {
    RgbaFloatImage img = in;
    (void)f::non_local_means(img, uint64_t(S), 1, h);
    EXPECT_TRUE(same_bits(img, in));
  }
  // Inputs from -2 to 3 must still come out clamped into [0, 1].
  RgbaFloatImage wild = random_image(5, 5, 3, -2.0f, 3.0f);
  (void)f::non_local_means(wild, 1, 1, 0.5f);
  for (size_t i = 0; i < wild.pixel_count(); ++i)
    for (int c = 0; c < 3; ++c) {
      EXPECT_GE(wild.data[i * 4 + c], 0.0f);
      EXPECT_LE(wild.data[i * 4 + c], 1.0f);
    }
}

TEST(SmoothField, EveryShapeMatchesPlainPasses) {
  const struct { uint32_t w, h; float sigma; } cases[] = {{1031, 67, 3.0f}, {6, 4, 9.0f}, {1, 30, 2.0f}, {45, 1, 2.0f}, {37, 70, 0.4f}};
  for (const auto& c : cases) {
    // The field is the red channel, copied into all four channels so the RGBA reference can be
    // reused. Only red of the result is compared, and it must match exactly.
    const RgbaFloatImage src = random_image(c.w, c.h, c.w * 3 + c.h);
    std::vector<float> field(src.pixel_count());
    RgbaFloatImage as_image{c.w, c.h};
    for (size_t i = 0; i < field.size(); ++i) {
      field[i] = src.data[i * 4];
      std::fill_n(as_image.data.data() + i * 4, 4, field[i]);
    }
    const auto k = f::build_gaussian_kernel(c.sigma);
    const RgbaFloatImage want = reference_separable(as_image, k, k, false);
    f::smooth_field(field, c.w, c.h, c.sigma);
    for (size_t i = 0; i < field.size(); ++i) ASSERT_EQ(field[i], want.data[i * 4]) << c.w << "x" << c.h << " " << i;
  }
}

TEST(SmoothField, MatchesPlainPassesAndRefusesWrongLength) {
  const uint64_t W = 13, H = 8;
  const RgbaFloatImage src = random_image(uint32_t(W), uint32_t(H), 6);
  std::vector<float> field(W * H);
  for (size_t i = 0; i < field.size(); ++i) field[i] = src.data[i * 4];
  // As an RGBA image whose four channels all hold the field.
  RgbaFloatImage as_image{uint32_t(W), uint32_t(H)};
  for (size_t i = 0; i < field.size(); ++i) std::fill_n(as_image.data.data() + i * 4, 4, field[i]);
  const auto k = f::build_gaussian_kernel(1.7f);
  const RgbaFloatImage want = reference_separable(as_image, k, k, false);
  f::smooth_field(field, W, H, 1.7f);
  for (size_t i = 0; i < field.size(); ++i) ASSERT_EQ(field[i], want.data[i * 4]) << i;
  std::vector<float> wrong(10, 0.5f);
  wrong[3] = 1.0f;
  const auto before = wrong;
  // Ten values do not match 4 x 3 = 12, so the field must stay exactly as it was.
  f::smooth_field(wrong, 4, 3, 2.0f);
  EXPECT_EQ(wrong, before);
}

}  // namespace
