/*
 * Tests for blending, masking and premultiplication. blend_at mixes a top image into a base at a
 * signed offset, clipped to the overlap. Each channel goes through a numbered mode, and the factor
 * mixes from the base value toward the mode result, for alpha as well. mask scales all four
 * channels by the luma of a mask of the same size and returns an error message on a size mismatch.
 * premultiply_alpha multiplies the colour by alpha.
 */
#include "ops/composite/composition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/parallel.h"
#include "ops/testing_images.h"

namespace {

using ops::RgbaFloatImage;
using testing_images::noisy;
using testing_images::same_bits;
using testing_images::solid;
namespace comp = ops::composition;

constexpr float kCompNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kCompInf = std::numeric_limits<float>::infinity();

// A 2 x 2 blue top at (1, 1) covers pixels 1 and 2 on each axis; mode 0 with factor 1 copies it
// there and leaves the rest white.
TEST(Blend, NormalAtOffsetCopiesTopIntoTheOverlapOnly) {
  RgbaFloatImage base = solid(4, 4, 1, 1, 1, 1);
  const RgbaFloatImage blue = solid(2, 2, 0, 0, 1, 1);
  comp::blend_at(base, blue, 1, 1, 0, 1.0f);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      const bool covered = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      const float* p = base.px(x, y);
      EXPECT_EQ(p[0], covered ? 0.0f : 1.0f) << x << "," << y;
      EXPECT_EQ(p[1], covered ? 0.0f : 1.0f) << x << "," << y;
      EXPECT_EQ(p[2], 1.0f);
      EXPECT_EQ(p[3], 1.0f);
    }
}

// Dyadic values keep every mode's formula exact, so results compare with ==.
TEST(Blend, ModeFormulas) {
  struct Case {
    uint32_t mode;
    float a, b, expected;
  } cases[] = {
      {0, 0.25f, 0.75f, 0.75f},     {1, 0.25f, 0.75f, 0.8125f},   {2, 0.25f, 0.75f, 0.1875f},
      {3, 0.25f, 0.75f, 0.375f},    {3, 0.75f, 0.25f, 0.625f},    {4, 0.25f, 0.75f, 0.375f},
      {4, 0.75f, 0.25f, 0.65625f},  {5, 0.25f, 0.75f, 0.625f},    {5, 0.75f, 0.25f, 0.375f},
      {6, 0.25f, 0.75f, 1.0f},      {6, 0.25f, 0.5f, 0.5f},       {6, 0.0f, 1.0f, 0.0f},
      {6, 0.5f, 1.0f, 1.0f},        {7, 0.25f, 0.75f, 0.0f},      {7, 0.75f, 0.5f, 0.5f},
      {7, 1.0f, 0.0f, 1.0f},        {7, 0.5f, 0.0f, 0.0f},        {8, 0.25f, 0.75f, 0.5f},
      {8, 0.75f, 0.25f, 0.5f},      {9, 0.25f, 0.75f, 0.625f},    {11, 0.25f, 0.75f, 0.75f},
      {0xFFFFFFFFu, 0.25f, 0.75f, 0.75f},  // a script's -1 blends as Normal
      {4, -0.25f, 0.75f, -0.125f},  // sqrt of a negative base reads 0
  };
  // Each case is checked both on blend_channel itself and through blend_at, where factor 1 also
  // takes the top alpha of 1.
  for (const Case& c : cases) {
    EXPECT_EQ(comp::blend_channel(c.mode, c.a, c.b), c.expected)
        << "mode " << c.mode << " a " << c.a << " b " << c.b;
    RgbaFloatImage base = solid(1, 1, c.a, c.a, c.a, 0.5f);
    comp::blend_at(base, solid(1, 1, c.b, c.b, c.b, 1.0f), 0, 0, c.mode, 1.0f);
    EXPECT_EQ(base.px(0, 0)[0], c.expected) << "mode " << c.mode;
    EXPECT_EQ(base.px(0, 0)[3], 1.0f);
  }
}

TEST(Blend, FactorMixesColourAndAlpha) {
  RgbaFloatImage base = solid(1, 1, 0.0f, 0.5f, 1.0f, 0.0f);
  // Mode 0 with factor 0.25 gives base + 0.25 * (top - base): 0.5 becomes 0.625, 1 becomes 0.75,
  // and alpha goes from 0 to 0.25.
  comp::blend_at(base, solid(1, 1, 1.0f, 1.0f, 0.0f, 1.0f), 0, 0, 0, 0.25f);
  const float* p = base.px(0, 0);
  EXPECT_EQ(p[0], 0.25f);
  EXPECT_EQ(p[1], 0.625f);
  EXPECT_EQ(p[2], 0.75f);
  EXPECT_EQ(p[3], 0.25f);

  // Factor above 1 extrapolates, unclamped.
  RgbaFloatImage ext = solid(1, 1, 0.5f, 0.5f, 0.5f, 1.0f);
  comp::blend_at(ext, solid(1, 1, 1, 1, 1, 1), 0, 0, 0, 2.0f);
  // 0.5 + 2 * (1 - 0.5) = 1.5.
  EXPECT_EQ(ext.px(0, 0)[0], 1.5f);
}

TEST(Blend, FactorZeroKeepsEveryModeButOver) {
  const RgbaFloatImage src = noisy(6, 5, 8);
  const RgbaFloatImage top = noisy(6, 5, 9);
  // Factor 0 must keep modes 0 to 9 bit for bit; mode 10 only keeps values to within 1e-6.
  for (uint32_t mode = 0; mode < 10; ++mode) {
    RgbaFloatImage base = src;
    comp::blend_at(base, top, 0, 0, mode, 0.0f);
    for (size_t i = 0; i < src.data.size(); ++i)
      ASSERT_EQ(base.data[i], src.data[i]) << "mode " << mode << " value " << i;
  }
  RgbaFloatImage base = src;
  comp::blend_at(base, top, 0, 0, 10, 0.0f);
  for (size_t i = 0; i < src.data.size(); ++i) EXPECT_NEAR(base.data[i], src.data[i], 1e-6);
}

TEST(Blend, OverComposesStraightAlpha) {
  // A transparent top keeps the base pixel.
  RgbaFloatImage base = solid(1, 1, 0.2f, 0.4f, 0.6f, 0.8f);
  // Top alpha 0 adds nothing, so colour and alpha stay within float rounding.
  comp::blend_at(base, solid(1, 1, 1, 0, 0, 0), 0, 0, 10, 1.0f);
  EXPECT_FLOAT_EQ(base.px(0, 0)[0], 0.2f);
  EXPECT_FLOAT_EQ(base.px(0, 0)[3], 0.8f);

  // A transparent base under an opaque top at half opacity: top colour, alpha 0.5.
  RgbaFloatImage clear = solid(1, 1, 0.9f, 0.9f, 0.9f, 0.0f);
  // With base alpha 0 only the top colour counts, and alpha becomes 1 * 0.5.
  comp::blend_at(clear, solid(1, 1, 1, 0, 0, 1), 0, 0, 10, 0.5f);
  EXPECT_EQ(clear.px(0, 0)[0], 1.0f);
  EXPECT_EQ(clear.px(0, 0)[1], 0.0f);
  EXPECT_EQ(clear.px(0, 0)[3], 0.5f);

  // Both transparent: untouched, even the colour.
  RgbaFloatImage both = solid(1, 1, 0.3f, 0.3f, 0.3f, 0.0f);
  comp::blend_at(both, solid(1, 1, 1, 1, 1, 0), 0, 0, 10, 1.0f);
  EXPECT_EQ(both.px(0, 0)[0], 0.3f);
  EXPECT_EQ(both.px(0, 0)[3], 0.0f);

  // Half over half: alpha 0.75, colour weighted 2:1 toward the top.
  RgbaFloatImage half = solid(1, 1, 0.0f, 0.0f, 0.0f, 0.5f);
  comp::blend_at(half, solid(1, 1, 0.75f, 0.75f, 0.75f, 0.5f), 0, 0, 10, 1.0f);
  // Alpha is 0.5 + 0.5 * (1 - 0.5) = 0.75, and colour is (0.75 * 0.5 + 0 * 0.5 * 0.5) / 0.75 =
  // 0.5.
  EXPECT_FLOAT_EQ(half.px(0, 0)[0], 0.5f);
  EXPECT_FLOAT_EQ(half.px(0, 0)[3], 0.75f);
}

// A 20 x 20 top on a 10 x 10 base: at (-15, 3) the overlap is columns 0 to 4 and rows 3 to 9, 5 *
// 7 = 35 pixels. Offsets at or past the edges, including INT32_MIN and INT32_MAX, touch nothing.
TEST(Blend, PlacementClipsToTheOverlap) {
  struct Case {
    int32_t x, y;
    uint32_t touched;  // pixels changed on a 10 x 10 base by a 20 x 20 top
  } cases[] = {{-10, -10, 100}, {0, 0, 100}, {5, 5, 25},   {-15, 3, 35},
               {10, 0, 0},      {-20, 0, 0}, {INT32_MAX, INT32_MAX, 0}, {INT32_MIN, INT32_MIN, 0},
               {INT32_MIN, 0, 0}};
  for (const Case& c : cases) {
    RgbaFloatImage base = solid(10, 10, 0, 0, 0, 1);
    comp::blend_at(base, solid(20, 20, 1, 1, 1, 1), c.x, c.y, 0, 1.0f);
    uint32_t touched = 0;
    for (size_t i = 0; i < base.pixel_count(); ++i) touched += base.data[i * 4] == 1.0f;
    EXPECT_EQ(touched, c.touched) << c.x << "," << c.y;
  }
  RgbaFloatImage corner = solid(10, 10, 0, 0, 0, 1);
  // At (-10, -10) the top's lower-right quarter covers the whole base, down to pixel (9, 9).
  comp::blend_at(corner, solid(20, 20, 1, 1, 1, 1), -10, -10, 0, 1.0f);
  EXPECT_EQ(corner.px(9, 9)[0], 1.0f);
  RgbaFloatImage off = solid(10, 10, 0, 0, 0, 1);
  comp::blend_at(off, solid(20, 20, 1, 1, 1, 1), -15, 3, 0, 1.0f);
  // Column 4 is the last one covered and row 3 the first.
  EXPECT_EQ(off.px(4, 3)[0], 1.0f);
  EXPECT_EQ(off.px(5, 3)[0], 0.0f);
  EXPECT_EQ(off.px(4, 2)[0], 0.0f);
}

// Top pixel (u, v) must land on base pixel (2 + u, 3 + v) with all four channels copied.
TEST(Blend, TopPixelsMeetTheirOffsetPosition) {
  RgbaFloatImage base = solid(5, 5, 0, 0, 0, 1);
  RgbaFloatImage top = noisy(3, 2, 21);
  comp::blend_at(base, top, 2, 3, 0, 1.0f);
  for (uint32_t v = 0; v < 2; ++v)
    for (uint32_t u = 0; u < 3; ++u)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(base.px(2 + u, 3 + v)[c], top.px(u, v)[c]);
}

TEST(Mask, SizeMismatchIsRefusedAndChangesNothing) {
  RgbaFloatImage img = noisy(4, 4, 1);
  const RgbaFloatImage before = img;
  // A width mismatch is refused with this message and the image is left as it was; a height
  // mismatch is refused too.
  auto err = comp::mask(img, solid(3, 4, 1, 1, 1, 1));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "Image and mask must have the same dimensions");
  EXPECT_TRUE(same_bits(img, before));
  EXPECT_TRUE(comp::mask(img, solid(4, 3, 1, 1, 1, 1)).has_value());
}

TEST(Mask, LumaScalesAllFourChannels) {
  RgbaFloatImage img = noisy(3, 3, 2);
  const RgbaFloatImage before = img;
  EXPECT_FALSE(comp::mask(img, solid(3, 3, 1, 1, 1, 0)).has_value());
  // The luma of white is exactly 1, so the image keeps its bits, and mask alpha 0 plays no part.
  EXPECT_TRUE(same_bits(img, before));  // white luma is exactly 1; mask alpha ignored

  RgbaFloatImage blk = noisy(3, 3, 2);
  comp::mask(blk, solid(3, 3, 0, 0, 0, 1));
  // A black mask zeroes every channel, alpha included; fabs lets a negative zero pass as well.
  for (float v : blk.data) EXPECT_EQ(std::fabs(v), 0.0f);

  RgbaFloatImage half = solid(2, 1, 0.5f, 1.0f, 0.25f, 0.75f);
  comp::mask(half, solid(2, 1, 0.5f, 0.5f, 0.5f, 1));
  // The luma is summed in this order, and alpha is scaled by it as well as the colour.
  const float m = (0.2126f * 0.5f + 0.7152f * 0.5f) + 0.0722f * 0.5f;
  EXPECT_EQ(half.px(1, 0)[0], 0.5f * m);
  EXPECT_EQ(half.px(1, 0)[3], 0.75f * m);

  RgbaFloatImage empty(0, 3);
  // Two empty images of equal shape are accepted without an error.
  EXPECT_FALSE(comp::mask(empty, RgbaFloatImage(0, 3)).has_value());
}

TEST(Premultiply, ColourTimesAlpha) {
  RgbaFloatImage img = solid(2, 1, 0.8f, 0.4f, 0.2f, 1.0f);
  img.px(1, 0)[3] = 0.0f;
  comp::premultiply_alpha(img);
  EXPECT_EQ(img.px(0, 0)[0], 0.8f);
  EXPECT_EQ(img.px(1, 0)[0], 0.0f);
  // Alpha 0 zeroes the colour and stays 0.
  EXPECT_EQ(img.px(1, 0)[3], 0.0f);

  RgbaFloatImage twice = solid(1, 1, 1, 1, 1, 0.5f);
  comp::premultiply_alpha(twice);
  comp::premultiply_alpha(twice);
  // Premultiplying twice applies alpha twice: 1 * 0.5 * 0.5 = 0.25, while alpha stays 0.5.
  EXPECT_EQ(twice.px(0, 0)[0], 0.25f);
  EXPECT_EQ(twice.px(0, 0)[3], 0.5f);
}

// Modes 0 to 11 at offset (7, -5) with factor 0.7, then mask followed by premultiply, must match
// bit for bit under one and eight threads.
TEST(CompositionThreads, ResultsDoNotDependOnThreadCount) {
  const RgbaFloatImage src = noisy(97, 61, 3);
  const RgbaFloatImage top = noisy(80, 70, 4);
  for (uint32_t mode = 0; mode <= 11; ++mode) {
    RgbaFloatImage one = src, many = src;
    quiba::pool::with_threads(1, [&] { comp::blend_at(one, top, 7, -5, mode, 0.7f); });
    quiba::pool::with_threads(8, [&] { comp::blend_at(many, top, 7, -5, mode, 0.7f); });
    EXPECT_TRUE(same_bits(one, many)) << "mode " << mode;
  }
  const RgbaFloatImage mask_img = noisy(97, 61, 5);
  RgbaFloatImage one = src, many = src;
  quiba::pool::with_threads(1, [&] { comp::mask(one, mask_img); comp::premultiply_alpha(one); });
  quiba::pool::with_threads(8, [&] { comp::mask(many, mask_img); comp::premultiply_alpha(many); });
  EXPECT_TRUE(same_bits(one, many));
}

TEST(CompositionHostile, NonFiniteValuesAndBrokenShapesRunThrough) {
  // Each value goes into the top image and into the factor for modes 0 to 10, then mask and
  // premultiply run; only the size is checked.
  for (float v : {kCompNaN, kCompInf, -kCompInf, 1e38f}) {
    RgbaFloatImage base = noisy(4, 4, 6);
    RgbaFloatImage top = solid(4, 4, v, 0.5f, v, v);
    for (uint32_t mode = 0; mode <= 10; ++mode) comp::blend_at(base, top, 1, 1, mode, v);
    comp::mask(base, top);
    comp::premultiply_alpha(base);
    EXPECT_EQ(base.data.size(), 64u);
  }
  // A 3 x 3 top holding 5 floats: blend_at must leave the base untouched, and mask reports no
  // error yet changes nothing.
  RgbaFloatImage broken(3, 3);
  broken.data.resize(5);
  RgbaFloatImage base = solid(3, 3, 0, 0, 0, 1);
  const RgbaFloatImage before = base;
  comp::blend_at(base, broken, 0, 0, 0, 1.0f);
  EXPECT_FALSE(comp::mask(base, broken).has_value());
  EXPECT_TRUE(same_bits(base, before));
}

}  // namespace
