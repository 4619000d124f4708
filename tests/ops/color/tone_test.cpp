/*
 * Tests for sepia, solarize and posterize on RGBA float images: exact formulas, alpha kept, and
 * behaviour on negative, NaN, overflowing and malformed data.
 */
#include "ops/color/tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ops/testing_images.h"

namespace {

using ops::RgbaFloatImage;
using testing_images::noisy;
using testing_images::same_bits;
using testing_images::solid;

constexpr float kToneNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kToneInf = std::numeric_limits<float>::infinity();

// The expected values are the float sums of the sepia coefficients times the inputs. Results are
// capped at 1 but have no lower limit, so red -1 gives -0.393.
TEST(Sepia, MatrixCappedAtOneWithoutLowerLimit) {
  RgbaFloatImage img = solid(3, 1, 0.2f, 0.3f, 0.1f, 0.6f);
  float* neg = img.px(1, 0);
  neg[0] = -1.0f, neg[1] = 0.0f, neg[2] = 0.0f;
  float* nan = img.px(2, 0);
  nan[0] = kToneNaN, nan[1] = 1.0f, nan[2] = 1.0f;
  ::ops::color::sepia(img);
  const float* p = img.px(0, 0);
  EXPECT_EQ(p[0], 0.393f * 0.2f + 0.769f * 0.3f + 0.189f * 0.1f);
  EXPECT_EQ(p[1], 0.349f * 0.2f + 0.686f * 0.3f + 0.168f * 0.1f);
  EXPECT_EQ(p[2], 0.272f * 0.2f + 0.534f * 0.3f + 0.131f * 0.1f);
  EXPECT_EQ(p[3], 0.6f);
  EXPECT_FLOAT_EQ(img.px(1, 0)[0], -0.393f);
  EXPECT_EQ(img.px(2, 0)[0], 1.0f);  // NaN becomes the limit
  EXPECT_EQ(img.px(2, 0)[2], 1.0f);

  RgbaFloatImage white = solid(1, 1, 1, 1, 1, 1);
  ::ops::color::sepia(white);
  // For white, the red row sum is above 1 and is capped at 1; the blue row 0.272 + 0.534 + 0.131 =
  // 0.937 stays.
  EXPECT_EQ(white.px(0, 0)[0], 1.0f);
  EXPECT_EQ(white.px(0, 0)[2], 0.937f);
}

// Values above the threshold become 1 - v, so 0.75 gives 0.25, while values at or below it stay.
TEST(Solarize, InvertsOnlyValuesAboveTheThreshold) {
  RgbaFloatImage img = solid(1, 1, 0.25f, 0.5f, 0.75f, 0.9f);
  ::ops::color::solarize(img, 0.5f);
  EXPECT_EQ(img.px(0, 0)[0], 0.25f);
  EXPECT_EQ(img.px(0, 0)[1], 0.5f);  // equal stays
  EXPECT_EQ(img.px(0, 0)[2], 0.25f);
  EXPECT_EQ(img.px(0, 0)[3], 0.9f);

  // A threshold of 1 on data already inside 0..1 changes no bit.
  RgbaFloatImage in_range = noisy(4, 4, 2);
  for (float& v : in_range.data) v = std::fmin(std::fmax(v, 0.0f), 1.0f);
  const RgbaFloatImage before = in_range;
  ::ops::color::solarize(in_range, 1.0f);
  EXPECT_TRUE(same_bits(in_range, before));

  RgbaFloatImage zero = solid(1, 1, 0.0f, 0.2f, 1.0f, 1.0f);
  ::ops::color::solarize(zero, 0.0f);
  EXPECT_EQ(zero.px(0, 0)[0], 0.0f);
  EXPECT_FLOAT_EQ(zero.px(0, 0)[1], 0.8f);
  EXPECT_EQ(zero.px(0, 0)[2], 0.0f);
}

// Judging by the cases, a value becomes round(v * (levels - 1)) / (levels - 1), with the level
// count used as is. For 2.5 levels, 0.4 * 1.5 = 0.6 rounds to 1 and gives 1 / 1.5. Counts below 2
// leave the value unchanged, NaN gives NaN, and 1.2 with 256 levels gives 306 / 255, so there is
// no clamp.
TEST(Posterize, LevelsAreNotRounded) {
  struct Case {
    float levels, in, out;
  } cases[] = {
      {2.0f, 0.5f, 1.0f},  {2.0f, 0.49f, 0.0f},          {2.5f, 0.4f, 1.0f / 1.5f},
      {3.0f, 0.3f, 0.5f},  {1.9f, 0.4f, 0.4f},           {1.0f, 0.3f, 0.3f},
      {kToneNaN, 0.3f, kToneNaN},  {256.0f, 1.2f, 306.0f / 255.0f},
  };
  for (const Case& c : cases) {
    RgbaFloatImage img = solid(1, 1, c.in, c.in, c.in, 0.5f);
    ::ops::color::posterize(img, c.levels);
    if (std::isnan(c.out)) {
      EXPECT_TRUE(std::isnan(img.px(0, 0)[0]));
    } else {
      EXPECT_FLOAT_EQ(img.px(0, 0)[0], c.out) << c.levels << " " << c.in;
    }
    // Alpha 0.5 is never posterized.
    EXPECT_EQ(img.px(0, 0)[3], 0.5f);
  }
}

// Sums and products of finite values that overflow a float are taken in 64
// bits and kept within the float range: sepia has no lower limit, and
// posterize multiplies by the level count.
TEST(ToneHostile, FiniteValuesNeverOverflowIntoInfinity) {
  const float big = std::numeric_limits<float>::max();
  // Every sepia row sums to more than 1, so -FLT_MAX times the row would overflow; the result must
  // stay at -FLT_MAX.
  RgbaFloatImage img = solid(2, 1, -big, -big, -big, 1.0f);
  img.px(1, 0)[0] = big, img.px(1, 0)[1] = -big;
  ::ops::color::sepia(img);
  EXPECT_EQ(img.px(0, 0)[0], -big);
  ::ops::color::posterize(img, 3e38f);
  ::ops::color::posterize(img, 3e38f);
  // 3e38 levels times values near FLT_MAX, applied twice, must still give finite values.
  for (float x : img.data) EXPECT_TRUE(std::isfinite(x)) << x;
}

TEST(ToneHostile, NonFiniteInputsNeverCrash) {
  // Each value goes into the pixels and into the arguments; only the buffer size is checked.
  for (float v : {kToneNaN, kToneInf, -kToneInf, 3e38f}) {
    RgbaFloatImage img = solid(2, 2, v, -v, 0.5f, v);
    ::ops::color::sepia(img);
    ::ops::color::solarize(img, v);
    ::ops::color::posterize(img, v);
    EXPECT_EQ(img.data.size(), 16u);
  }
  // A 3 x 3 image holding 2 floats must come out untouched, and an empty image must stay empty.
  RgbaFloatImage broken(3, 3);
  broken.data = {0.5f, 0.5f};
  ::ops::color::sepia(broken);
  ::ops::color::posterize(broken, 3);
  EXPECT_EQ(broken.data[0], 0.5f);
  RgbaFloatImage empty(0, 0);
  ::ops::color::sepia(empty);
  EXPECT_TRUE(empty.data.empty());
}

}  // namespace
