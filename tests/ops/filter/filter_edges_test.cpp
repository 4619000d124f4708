/*
 * Checks the edge and window filters against small reference loops and against exact expected
 * values. reference_sharpen, reference_convolve and reference_morph compute each output pixel
 * directly from the untouched input, handling edges through clamp_i or mirror_loop. The tests
 * require the library results to match these references under same_bits. Sobel, Canny and
 * difference_map are checked by their output on flat images, ramps, a single bright pixel and
 * images too small for the operation. Each test copies its input before every call, so the
 * references always read the original pixels.
 */
#include "ops/filter/filter_edges.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ops/filter_test_util.h"

namespace {

using namespace filter_test;
using ops::RgbaFloatImage;
namespace f = ops::filter;

// Five-point Laplacian sharpen on the colour channels: out = (1 + 4a) * centre - a * (sum of the
// four neighbours), clamped to 0..1. Alpha stays as copied from in.
RgbaFloatImage reference_sharpen(const RgbaFloatImage& in, float a) {
  RgbaFloatImage out = in;
  const int64_t W = in.width, H = in.height;
  // The weights sum to (1 + 4a) - 4a = 1, so a flat region keeps its value. With a = 0.7 the
  // centre weight is 3.8.
  const float centre = 1.0f + 4.0f * a;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) {
        // Neighbour coordinates go through clamp_i before the read, so the tap at x - 1 for x = 0
        // and the tap at x + 1 for x = W - 1 both land inside the image.
        auto at = [&](int64_t xx, int64_t yy) { return in.px(uint32_t(clamp_i(xx, W)), uint32_t(clamp_i(yy, H)))[c]; };
        const float sum = at(x, y - 1) + at(x, y + 1) + at(x - 1, y) + at(x + 1, y);
        // The final clamp to 0..1 applies to colour only; the alpha written by the copy above is
        // never touched.
        out.px(uint32_t(x), uint32_t(y))[c] = std::clamp(centre * at(x, y) - a * sum, 0.0f, 1.0f);
      }
  return out;
}

TEST(Sharpen, MatchesPlainLaplacianAndClamps) {
  // Values are drawn from -0.2..1.2, so the final clamp to 0..1 changes some pixels and is tested.
  const RgbaFloatImage in = random_image(11, 7, 1, -0.2f, 1.2f, true);
  RgbaFloatImage got = in;
  (void)f::sharpen(got, 0.7f);
  EXPECT_TRUE(same_bits(got, reference_sharpen(in, 0.7f)));
  // Amount 0 still sends colour through the clamp, so values outside 0..1 are moved into range.
  // Alpha, at every index with i % 4 == 3, keeps its original value even outside 0..1.
  RgbaFloatImage zero = in;
  (void)f::sharpen(zero, 0.0f);
  for (size_t i = 0; i < in.data.size(); ++i) {
    const float v = in.data[i];
    EXPECT_EQ(zero.data[i], i % 4 == 3 ? v : std::clamp(v, 0.0f, 1.0f));
  }
  // A 2-pixel-wide image must come back bit for bit unchanged, even though its values lie outside
  // 0..1 and would be clamped on a larger image.
  const RgbaFloatImage narrow = random_image(2, 9, 2, -1.0f, 2.0f);
  RgbaFloatImage n2 = narrow;
  (void)f::sharpen(n2, 1.0f);
  EXPECT_TRUE(same_bits(n2, narrow));
}

// Correlation, not convolution: k[r * kw + l] multiplies the pixel at offset (l - kw / 2, r - kh /
// 2) without flipping the kernel, and coordinates are folded by mirror_loop. For kw = 2 the
// offsets are -1 and 0, so an even kernel leans left and up.
RgbaFloatImage reference_convolve(const RgbaFloatImage& in, const std::vector<float>& k, int64_t kw, int64_t kh) {
  RgbaFloatImage out = in;
  const int64_t W = in.width, H = in.height;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) {
        float s = 0.0f;
        for (int64_t r = 0; r < kh; ++r)
          for (int64_t l = 0; l < kw; ++l)
            s += k[size_t(r * kw + l)] *
                 in.px(uint32_t(mirror_loop(x + l - kw / 2, W)), uint32_t(mirror_loop(y + r - kh / 2, H)))[c];
        // The sum is clamped to 0..1, and alpha keeps the value copied from in.
        out.px(uint32_t(x), uint32_t(y))[c] = std::clamp(s, 0.0f, 1.0f);
      }
  return out;
}

TEST(Convolve, MatchesPlainCorrelation) {
  const RgbaFloatImage in = random_image(10, 6, 3, 0.0f, 1.0f, true);
  // Square, single-row, single-column and even shapes are covered. The 13 x 3 kernel reaches
  // offsets of ±6 on an image only 10 wide, so the edge rule is exercised far from the border.
  const struct { int64_t kw, kh; } shapes[] = {{3, 3}, {9, 1}, {2, 2}, {1, 4}, {13, 3}};
  for (const auto& s : shapes) {
    std::vector<float> k(size_t(s.kw * s.kh));
    // (i * 7 % 5) - 1 runs over -1..3 and is then scaled by 0.3. For i = 0..4 this gives -0.3,
    // 0.3, 0.9, 0 and 0.6, so the weights mix signs with zeros.
    for (size_t i = 0; i < k.size(); ++i) k[i] = float(int(i * 7 % 5) - 1) * 0.3f;
    RgbaFloatImage got = in;
    EXPECT_TRUE(f::convolve(got, k, uint64_t(s.kw), uint64_t(s.kh)).ok());
    EXPECT_TRUE(same_bits(got, reference_convolve(in, k, s.kw, s.kh))) << s.kw << "x" << s.kh;
  }
}

TEST(Convolve, SharpenKernelOnBrightPixelAndLengthMismatch) {
  // Uniform opaque 0.5 grey, except for one red value of 0.8 at (2, 2).
  RgbaFloatImage img = filled(5, 5, 0.5f, 0.5f, 0.5f, 1.0f);
  img.px(2, 2)[0] = 0.8f;
  const std::vector<float> k = {0, -1, 0, -1, 5, -1, 0, -1, 0};
  EXPECT_TRUE(f::convolve(img, k, 3, 3).ok());
  // Centre: 5 * 0.8 - 4 * 0.5 = 2.0, which is clamped to exactly 1.
  EXPECT_EQ(img.px(2, 2)[0], 1.0f);
  // Next to the bright pixel: 5 * 0.5 - (0.8 + 3 * 0.5) = 0.2. The result is the same above and to
  // the left.
  EXPECT_FLOAT_EQ(img.px(2, 1)[0], 0.2f);
  EXPECT_FLOAT_EQ(img.px(1, 2)[0], 0.2f);
  // The diagonal pixel meets the bright one only through a zero weight, so it keeps 0.5.
  EXPECT_FLOAT_EQ(img.px(1, 1)[0], 0.5f);
  const RgbaFloatImage before = img;
  const std::vector<float> three = {1, 2, 3};
  // Three values cannot fill a 2 x 2 kernel, so the call is refused with the length message.
  EXPECT_EQ(f::convolve(img, three, 2, 2).error(), "convolve: the kernel must hold exactly width x height values");
  // 0 x 9 asks for no values while k holds nine, so the same length check refuses it.
  EXPECT_EQ(f::convolve(img, k, 0, 9).error(), "convolve: the kernel must hold exactly width x height values");
  // Both refused calls must leave the image bit for bit unchanged.
  EXPECT_TRUE(same_bits(img, before));
}

TEST(Sobel, FlatImageTurnsBlackKeepingAlphaAndRampHasGradient) {
  RgbaFloatImage img = random_image(6, 5, 4, 0.0f, 1.0f, true);
  // R, G and B are set to a flat 0.3 while the random alpha is kept. The gradient is then zero
  // everywhere, and alpha must come through untouched.
  for (size_t i = 0; i < img.pixel_count(); ++i) img.data[i * 4] = img.data[i * 4 + 1] = img.data[i * 4 + 2] = 0.3f;
  const RgbaFloatImage before = img;
  f::sobel(img);
  for (size_t i = 0; i < img.pixel_count(); ++i) {
    EXPECT_EQ(img.data[i * 4], 0.0f);
    EXPECT_EQ(img.data[i * 4 + 2], 0.0f);
    EXPECT_EQ(img.data[i * 4 + 3], before.data[i * 4 + 3]);
  }
  RgbaFloatImage ramp(5, 4);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 5; ++x) ramp.px(x, y)[0] = 0.05f * float(x);
  f::sobel(ramp);
  // With red = 0.05 * x, the horizontal Sobel weights 1, 2, 1 on each side give (1 + 2 + 1) *
  // (0.15 - 0.05) = 0.4 at (2, 1). The vertical gradient is zero.
  EXPECT_NEAR(ramp.px(2, 1)[0], 0.4f, 1e-6f);
  // Pixels on the left border column come out as 0.
  EXPECT_EQ(ramp.px(0, 1)[0], 0.0f);
  // A 2 x 7 image is narrower than the 3-wide Sobel window and must be left bit for bit unchanged.
  RgbaFloatImage small = random_image(2, 7, 1);
  const RgbaFloatImage sb = small;
  f::sobel(small);
  EXPECT_TRUE(same_bits(small, sb));
}

TEST(Canny, OpaqueGreyThreeLevelMap) {
  RgbaFloatImage img = random_image(12, 10, 5, 0.0f, 1.0f, true);
  // Canny writes a grey map with only three levels, 0, 0.5 and 1, and sets alpha to 1.
  f::canny(img, 0.1f, 0.3f);
  bool mid = false, high = false;
  for (size_t i = 0; i < img.pixel_count(); ++i) {
    const float* p = img.data.data() + i * 4;
    EXPECT_TRUE(p[0] == 0.0f || p[0] == 0.5f || p[0] == 1.0f);
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[0], p[2]);
    EXPECT_EQ(p[3], 1.0f);
    mid |= p[0] == 0.5f;
    high |= p[0] == 1.0f;
  }
  // On the random image at least one pixel must be marked 0.5 or 1.
  EXPECT_TRUE(mid || high);
  // A 2 x 2 image gives an all-black result with alpha set to 1.
  RgbaFloatImage tiny = random_image(2, 2, 6, 0.0f, 1.0f, true);
  f::canny(tiny, 0.1f, 0.2f);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(tiny.data[i * 4], 0.0f);
    EXPECT_EQ(tiny.data[i * 4 + 3], 1.0f);
  }
}

// Direct square-window scan, rows outer, columns inner.
RgbaFloatImage reference_morph(const RgbaFloatImage& in, int64_t r, bool maximum) {
  // Reference erode or dilate with radius r. Edges are handled through clamp_i, and only the
  // colour channels are scanned.
  RgbaFloatImage out = in;
  const int64_t W = in.width, H = in.height;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) {
        // The seed is 0 for dilate and 1 for erode, so results are pulled into 0..1 from the
        // seed's side. The 2 x 1 test below expects an eroded 1.5 to become 1 and a dilated -0.5
        // to become 0.
        float m = maximum ? 0.0f : 1.0f;
        for (int64_t dy = -r; dy <= r; ++dy)
          for (int64_t dx = -r; dx <= r; ++dx) {
            const float v = in.px(uint32_t(clamp_i(x + dx, W)), uint32_t(clamp_i(y + dy, H)))[c];
            // The comparisons are strict, so a NaN never replaces m. Between equal values such as
            // -0.0 and 0.0, the one met first in the row-major scan is kept, which is why the scan
            // order shows in the bits.
            if (maximum ? v > m : v < m) m = v;
          }
        out.px(uint32_t(x), uint32_t(y))[c] = m;
      }
  return out;
}

TEST(Morphology, SeparablePassesEqualTheSquareScanBitForBit) {
  RgbaFloatImage in = random_image(13, 9, 7, -0.5f, 1.5f, true);
  // Signed zeros and NaNs are where a different scan order would show.
  for (size_t i = 0; i < in.data.size(); i += 5) in.data[i] = (i / 5) % 3 == 0 ? -0.0f : ((i / 5) % 3 == 1 ? 0.0f : NAN);
  // The radius is size / 2, giving 0, 0, 1, 2, 3 and 15. An even size therefore acts like the next
  // odd size up, and 30 gives a window wider than both sides of the 13 x 9 image.
  for (int64_t size : {0, 1, 3, 4, 7, 30}) {
    RgbaFloatImage e = in, d = in;
    (void)f::erode(e, uint64_t(size));
    (void)f::dilate(d, uint64_t(size));
    EXPECT_TRUE(same_bits(e, reference_morph(in, size / 2, false))) << "erode " << size;
    EXPECT_TRUE(same_bits(d, reference_morph(in, size / 2, true))) << "dilate " << size;
  }
}

TEST(Morphology, BlackPixelGrowsToSquareAndSizeZeroClamps) {
  RgbaFloatImage img = filled(7, 7, 1, 1, 1, 1);
  img.px(3, 3)[0] = img.px(3, 3)[1] = img.px(3, 3)[2] = 0.0f;
  RgbaFloatImage two = img;
  (void)f::erode(img, 3);
  (void)f::erode(two, 2);
  // Sizes 3 and 2 both give radius 1, so the two results must match bit for bit.
  EXPECT_TRUE(same_bits(img, two));
  for (uint32_t y = 0; y < 7; ++y)
    for (uint32_t x = 0; x < 7; ++x)
      EXPECT_EQ(img.px(x, y)[0], (x >= 2 && x <= 4 && y >= 2 && y <= 4) ? 0.0f : 1.0f);
  RgbaFloatImage wide = filled(2, 1, 1.5f, -0.5f, 0.5f, 2.0f);
  RgbaFloatImage w2 = wide;
  (void)f::erode(wide, 0);
  // With radius 0 only the seed acts: red 1.5 drops to 1, and alpha 2.0 is left as it was.
  EXPECT_EQ(wide.data, (std::vector<float>{1.0f, -0.5f, 0.5f, 2.0f, 1.0f, -0.5f, 0.5f, 2.0f}));
  (void)f::dilate(w2, 0);
  // Dilate lifts green -0.5 to 0 and keeps red at 1.5.
  EXPECT_EQ(w2.data, (std::vector<float>{1.5f, 0.0f, 0.5f, 2.0f, 1.5f, 0.0f, 0.5f, 2.0f}));
}

TEST(DifferenceMap, SizesSelfAndBlackAgainstWhite) {
  const RgbaFloatImage a = random_image(4, 3, 1, 0.0f, 1.0f, true);
  RgbaFloatImage img = a;
  // A 3 x 4 image against a 4 x 3 one leaves the image unchanged.
  f::difference_map(img, random_image(3, 4, 2));
  EXPECT_TRUE(same_bits(img, a));
  // Against itself every pixel becomes 0 in colour, with alpha 1.
  f::difference_map(img, a);
  for (size_t i = 0; i < img.pixel_count(); ++i) {
    EXPECT_EQ(img.data[i * 4], 0.0f);
    EXPECT_EQ(img.data[i * 4 + 3], 1.0f);
  }
  RgbaFloatImage black = filled(2, 2, 0, 0, 0, 0.3f);
  f::difference_map(black, filled(2, 2, 1, 1, 1, 0.7f));
  // Black against white must give the float just below 1.0f in red, not 1.0f itself. Alpha becomes
  // 1 whatever the alphas of the two inputs.
  EXPECT_EQ(black.data[0], 0.99999994f);
  EXPECT_EQ(black.data[3], 1.0f);
}

}  // namespace
