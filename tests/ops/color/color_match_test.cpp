/*
 * Checks color_match, which scales and shifts each colour channel of the target in place so that
 * its alpha-weighted mean and deviation match the reference's, clamping results and keeping alpha.
 * Mismatched sizes and all-transparent images leave the target's bits unchanged, and an empty
 * image still succeeds.
 */
#include "ops/color/color_match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ops/testing_images.h"

namespace {

using ops::RgbaFloatImage;
using testing_images::noisy;
using testing_images::same_bits;
using testing_images::solid;

// The message calls the target src and the reference ref and gives the target's size first; a
// refusal writes nothing.
TEST(ColorMatch, SizeMessageNamesTargetFirst) {
  RgbaFloatImage target = solid(1, 1, 0.5f, 0.5f, 0.5f, 1.0f);
  const RgbaFloatImage before = target;
  EXPECT_EQ(::ops::color::color_match(target, solid(2, 1, 0, 0, 0, 1)).error(),
            "colorMatch: dimensions differ — src 1×1 vs ref 2×1");
  EXPECT_TRUE(same_bits(target, before));
}

TEST(ColorMatch, MovesMeanAndDeviation) {
  // Target R: 0.2, 0.4 (mean 0.3, deviation 0.1); reference R: 0.5, 0.9 (mean 0.7, deviation 0.2).
  RgbaFloatImage target = solid(2, 1, 0.2f, 0.5f, 0.5f, 1.0f);
  target.px(1, 0)[0] = 0.4f;
  RgbaFloatImage ref = solid(2, 1, 0.5f, 0.5f, 0.5f, 1.0f);
  ref.px(1, 0)[0] = 0.9f;
  EXPECT_EQ(::ops::color::color_match(target, ref).error(), "");
  // Each value maps to (v - 0.3) / 0.1 * 0.2 + 0.7, so 0.2 gives 0.5 and 0.4 gives 0.9.
  EXPECT_NEAR(target.px(0, 0)[0], 0.5f, 1e-6);
  EXPECT_NEAR(target.px(1, 0)[0], 0.9f, 1e-6);
  EXPECT_NEAR(target.px(1, 0)[1], 0.5f, 1e-6);  // flat channels: deviation floor, mean shift only
}

TEST(ColorMatch, AlphaWeightsTheStatisticsButEveryPixelChanges) {
  // The transparent target pixel does not count but still gets the mapping.
  RgbaFloatImage target = solid(3, 1, 0.2f, 0.2f, 0.2f, 1.0f);
  target.px(2, 0)[0] = 0.6f;
  target.px(2, 0)[3] = 0.0f;
  RgbaFloatImage ref = solid(3, 1, 0.7f, 0.7f, 0.7f, 1.0f);
  EXPECT_EQ(::ops::color::color_match(target, ref).error(), "");
  // Only the two opaque pixels count, so the target mean is 0.2 with no spread, and pixel 0 lands
  // on the reference mean 0.7.
  EXPECT_NEAR(target.px(0, 0)[0], 0.7f, 1e-6);
  EXPECT_EQ(target.px(2, 0)[0], 1.0f);  // 0.7 + 1e-6 * 0.4 / 1e-6, clamped
  EXPECT_EQ(target.px(2, 0)[3], 0.0f);

  // Weights 0.75 and 0.25 on values 0 and 1: mean 0.25, deviation sqrt(0.1875).
  // The opaque reference of the same values has mean 0.5 and deviation 0.5.
  RgbaFloatImage weighted = solid(2, 1, 0.0f, 0.0f, 0.0f, 0.75f);
  weighted.px(1, 0)[0] = 1.0f;
  weighted.px(1, 0)[3] = 0.25f;
  RgbaFloatImage opaque = weighted;
  opaque.px(0, 0)[3] = 1.0f;
  opaque.px(1, 0)[3] = 1.0f;
  EXPECT_EQ(::ops::color::color_match(weighted, opaque).error(), "");
  EXPECT_NEAR(weighted.px(0, 0)[0], 0.5 - 0.5 * 0.25 / std::sqrt(0.1875), 1e-6);
  // Pixel 1 maps to 0.5 + 0.75 * 0.5 / sqrt(0.1875), about 1.37, and is clamped to 1; its alpha of
  // 0.25 is kept.
  EXPECT_EQ(weighted.px(1, 0)[0], 1.0f);
  EXPECT_EQ(weighted.px(1, 0)[3], 0.25f);
}

TEST(ColorMatch, SelfAndTransparentReferences) {
  RgbaFloatImage img = noisy(7, 5, 3);
  // Values are clamped to [0, 1] first, so matching the image to itself (an identity within 1e-6)
  // cannot be moved by any clamp on the result.
  for (float& v : img.data) v = std::fmin(std::fmax(v, 0.0f), 1.0f);
  const RgbaFloatImage before = img;
  const RgbaFloatImage copy = img;
  EXPECT_EQ(::ops::color::color_match(img, copy).error(), "");
  for (size_t i = 0; i < img.data.size(); ++i) EXPECT_NEAR(img.data[i], before.data[i], 1e-6);

  RgbaFloatImage target = noisy(7, 5, 4);
  const RgbaFloatImage t_before = target;
  // A reference with alpha 0 everywhere has no statistics, so the target keeps its exact bits.
  EXPECT_EQ(::ops::color::color_match(target, solid(7, 5, 1, 0, 0, 0)).error(), "");
  EXPECT_TRUE(same_bits(target, t_before));

  RgbaFloatImage clear = solid(7, 5, 0.3f, 0.3f, 0.3f, 0.0f);
  const RgbaFloatImage c_before = clear;
  EXPECT_EQ(::ops::color::color_match(clear, noisy(7, 5, 5)).error(), "");
  EXPECT_TRUE(same_bits(clear, c_before));

  // Zero width and three rows leave nothing to measure, and the call still gives no error.
  RgbaFloatImage empty(0, 3);
  EXPECT_EQ(::ops::color::color_match(empty, RgbaFloatImage(0, 3)).error(), "");
}

TEST(ColorMatch, NonFiniteValuesRunThrough) {
  const float inf = std::numeric_limits<float>::infinity();
  RgbaFloatImage target = solid(2, 2, inf, -inf, 0.5f, 1.0f);
  target.px(1, 1)[2] = std::numeric_limits<float>::quiet_NaN();
  RgbaFloatImage ref = solid(2, 2, 1e38f, 0.5f, -1e38f, inf);
  EXPECT_EQ(::ops::color::color_match(target, ref).error(), "");
  // Infinities and NaN in either image must not make the call fail; only the error and the buffer
  // size are checked.
  EXPECT_EQ(target.data.size(), 16u);
}

}  // namespace
