/*
 * Tests for colour transfer in a log LMS space. compute_stats takes the per-channel mean and
 * sample deviation of log_lms over the pixels it counts, and apply_transfer moves an image's
 * values toward reference statistics. Judging by the expected results, a pixel counts unless its
 * alpha is 0 or below, so NaN alpha counts. The tests pin down the matrix and offset, the skipped
 * pixels, the limits on the deviation ratio, and behaviour on extreme or malformed input.
 */
#include "ops/color/color_transfer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ops/testing_images.h"

namespace {

using ops::RgbaFloatImage;
using testing_images::noisy;
using testing_images::same_bits;
using testing_images::solid;
namespace ct = ops::color_transfer;

// Alpha 0 and -1 both count as transparent. With no pixel counted, the means and deviations are 0,
// and transfer leaves every bit unchanged.
TEST(ColorStats, TransparentImageGivesZerosAndTransferKeepsIt) {
  RgbaFloatImage img = noisy(5, 4, 1);
  for (size_t i = 0; i < img.pixel_count(); ++i) img.data[i * 4 + 3] = (i % 2) ? 0.0f : -1.0f;
  const ct::LmsStats s = ct::compute_stats(img);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(s.mean[c], 0.0f);
    EXPECT_EQ(s.std[c], 0.0f);
  }
  const RgbaFloatImage before = img;
  ct::apply_transfer(img, ct::LmsStats{{-0.3f, -0.2f, -0.1f}, {0.5f, 0.5f, 0.5f}});
  EXPECT_TRUE(same_bits(img, before));
}

// Only the middle pixel has alpha above 0, so the stats equal its log_lms values with zero
// deviation.
TEST(ColorStats, OnePixelAndSampleDeviation) {
  RgbaFloatImage one = solid(3, 1, 0.1f, 0.2f, 0.3f, 0.0f);
  one.px(1, 0)[3] = 1.0f;
  const auto lms = ct::log_lms(0.1f, 0.2f, 0.3f);
  ct::LmsStats s = ct::compute_stats(one);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(s.mean[c], lms[c]);
    EXPECT_EQ(s.std[c], 0.0f);
  }

  RgbaFloatImage two = solid(2, 1, 0.1f, 0.2f, 0.3f, 1.0f);
  float* q = two.px(1, 0);
  q[0] = 0.7f, q[1] = 0.5f, q[2] = 0.2f, q[3] = std::numeric_limits<float>::quiet_NaN();  // NaN alpha counts
  const auto l2 = ct::log_lms(0.7f, 0.5f, 0.2f);
  s = ct::compute_stats(two);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(s.mean[c], (double(lms[c]) + l2[c]) / 2, 1e-7);
    // With two samples and the n - 1 divisor the deviation is |a - b| / sqrt(2).
    EXPECT_NEAR(s.std[c], std::fabs(double(lms[c]) - l2[c]) / std::sqrt(2.0), 1e-7);
  }
}

TEST(ColorStats, LogLmsFollowsTheMatrixAndOffset) {
  const auto black = ct::log_lms(0, 0, 0);
  // Black gives -9 in every channel instead of minus infinity.
  for (float v : black) EXPECT_FLOAT_EQ(v, -9.0f);
  const auto white = ct::log_lms(1, 1, 1);
  // For white, each channel is log10 of its matrix row sum.
  EXPECT_NEAR(white[0], std::log10(0.3811 + 0.5783 + 0.0402), 1e-6);
  EXPECT_NEAR(white[2], std::log10(0.0241 + 0.1288 + 0.8444), 1e-6);
}

// The forward rows are the coefficients summed in the white check above; the hard-coded inverse
// times them must give the identity to within 1e-5.
TEST(ColorTransfer, InverseMatrixUndoesTheForwardOne) {
  const double fwd[3][3] = {{0.3811, 0.5783, 0.0402}, {0.1967, 0.7244, 0.0782}, {0.0241, 0.1288, 0.8444}};
  const double inv[3][3] = {{4.46867, -3.588676, 0.11960437},
                            {-1.2197167, 2.3830879, -0.16263011},
                            {0.05850848, -0.26107845, 1.205666}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += inv[r][k] * fwd[k][c];
      EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-5);
    }
}

// Values are clamped to 0..1, and pixel 0 is made opaque black. Applying the image's own
// statistics must change values only by rounding (2e-5), and the black pixel must stay within 1e-6
// of 0.
TEST(ColorTransfer, OwnStatisticsChangeOnlyByRounding) {
  RgbaFloatImage img = noisy(16, 9, 4);
  for (float& v : img.data) v = std::fmin(std::fmax(v, 0.0f), 1.0f);
  img.px(0, 0)[0] = img.px(0, 0)[1] = img.px(0, 0)[2] = 0.0f;
  img.px(0, 0)[3] = 1.0f;
  const RgbaFloatImage before = img;
  ct::apply_transfer(img, ct::compute_stats(img));
  for (size_t i = 0; i < img.data.size(); ++i) EXPECT_NEAR(img.data[i], before.data[i], 2e-5) << i;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(img.px(0, 0)[c], 0.0f, 1e-6);
}

// A flat target has zero deviation, so only the mean moves, and every pixel becomes the reference
// colour 0.2, 0.4, 0.6.
TEST(ColorTransfer, FlatTargetIsShiftedToTheReferenceMean) {
  RgbaFloatImage target = solid(4, 4, 0.5f, 0.5f, 0.5f, 1.0f);
  const ct::LmsStats ref = ct::compute_stats(solid(2, 2, 0.2f, 0.4f, 0.6f, 1.0f));
  ct::apply_transfer(target, ref);
  EXPECT_NEAR(target.px(3, 3)[0], 0.2f, 1e-5);
  EXPECT_NEAR(target.px(3, 3)[1], 0.4f, 1e-5);
  EXPECT_NEAR(target.px(3, 3)[2], 0.6f, 1e-5);
}

// Three pixels are nudged in one channel each so that every channel has a nonzero deviation.
// Reference deviations 100 times or 0.01 times as large end up as ratios of 3 and 1/3.
TEST(ColorTransfer, ScaleIsClampedToOneThirdAndThree) {
  RgbaFloatImage target = solid(2, 2, 0.5f, 0.5f, 0.5f, 1.0f);
  target.px(1, 0)[0] = 0.52f;
  target.px(0, 1)[1] = 0.49f;
  target.px(1, 1)[2] = 0.51f;
  const ct::LmsStats own = ct::compute_stats(target);
  for (float factor : {100.0f, 0.01f}) {
    ct::LmsStats ref = own;
    for (float& s : ref.std) s *= factor;
    RgbaFloatImage img = target;
    ct::apply_transfer(img, ref);
    const ct::LmsStats got = ct::compute_stats(img);
    const float expected = factor > 1 ? 3.0f : 1.0f / 3.0f;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got.std[c] / own.std[c], expected, 1e-2) << factor << " " << c;
  }
}

TEST(ColorTransfer, UncountedPixelsAndAlphaAreUntouched) {
  RgbaFloatImage img = noisy(6, 6, 9);
  // Every third pixel is made transparent; those pixels and every alpha value must come out
  // unchanged.
  for (size_t i = 0; i < img.pixel_count(); i += 3) img.data[i * 4 + 3] = 0.0f;
  const RgbaFloatImage before = img;
  ct::apply_transfer(img, ct::LmsStats{{-0.5f, -0.4f, -0.6f}, {0.2f, 0.2f, 0.2f}});
  for (size_t i = 0; i < img.pixel_count(); ++i) {
    EXPECT_EQ(img.data[i * 4 + 3], before.data[i * 4 + 3]);
    if (i % 3 == 0) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(img.data[i * 4 + c], before.data[i * 4 + c]);
    }
  }
}

// Reference statistics at the ends of the float range give colours in 0..1:
// a power of ten beyond the float range is the largest float, and the matrix
// over such values is summed in 64 bits instead of giving infinity minus
// infinity.
TEST(ColorTransfer, HugeStatisticsGiveColoursInRange) {
  const float big = std::numeric_limits<float>::max();
  const ct::LmsStats refs[] = {{{1e38f, -1e38f, 3e38f}, {3e38f, 1.0f, big}},
                               {{big, big, big}, {big, big, big}},
                               {{40.0f, 39.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
                               {{-big, 38.5f, big}, {0.0f, -big, 1e-30f}}};
  for (const ct::LmsStats& ref : refs) {
    // A few values are varied so that the pixels differ; with any of these references every output
    // must lie in 0..1.
    RgbaFloatImage img = solid(3, 2, 0.2f, 0.5f, 0.7f, 1.0f);
    img.px(0, 0)[0] = 0.9f;
    img.px(2, 1)[2] = 0.05f;
    ct::apply_transfer(img, ref);
    for (float v : img.data) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << ref.mean[0] << " " << ref.mean[1] << ": " << v;
  }
}

// Negative, infinite and NaN values make the means NaN or infinite; transfer with those stats, or
// with infinite reference stats, must keep the size. A buffer of 3 floats for 4 pixels counts no
// pixel, so its mean is 0.
TEST(ColorTransfer, NegativeAndNonFiniteValuesRunThrough) {
  const float inf = std::numeric_limits<float>::infinity();
  RgbaFloatImage img = solid(3, 1, -0.5f, 0.2f, 0.3f, 1.0f);
  img.px(1, 0)[0] = inf;
  img.px(2, 0)[1] = std::numeric_limits<float>::quiet_NaN();
  const ct::LmsStats s = ct::compute_stats(img);
  EXPECT_TRUE(std::isnan(s.mean[0]) || std::isinf(s.mean[0]));
  ct::apply_transfer(img, s);
  ct::apply_transfer(img, ct::LmsStats{{inf, -inf, 0}, {inf, 0, -1}});
  EXPECT_EQ(img.data.size(), 12u);
  RgbaFloatImage broken(2, 2);
  broken.data.resize(3);
  ct::apply_transfer(broken, s);
  EXPECT_EQ(ct::compute_stats(broken).mean[0], 0.0f);
}

}  // namespace
