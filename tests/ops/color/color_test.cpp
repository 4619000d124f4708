/*
 * Tests for the in-place colour operations on RGBA float images. Each test builds a small image
 * with the solid or noisy helpers, runs one operation and checks channel values; simple inputs
 * often let results be compared exactly. The later table-driven tests run every operation through
 * all_ops. They check that results do not depend on the thread count, that empty images stay
 * empty, and that non-finite, huge or mis-sized data runs through without resizing the buffer or
 * turning finite input into infinities. The jitter tests pass in their own word source to pin down
 * the order and number of random draws.
 */
#include "ops/color/color.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "ops/testing_images.h"

namespace {

using ops::RgbaFloatImage;
using testing_images::noisy;
using testing_images::same_bits;
using testing_images::solid;
namespace color = ops::color;

// Quiet NaN and infinity, used below both as hostile pixel values and as hostile arguments.
constexpr float kColorNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kColorInf = std::numeric_limits<float>::infinity();

// Checks all four channels of one pixel with EXPECT_FLOAT_EQ, which allows a few units in the last
// place, so values that went through float rounding still match; each message names the channel
// and the coordinates.
void expect_pixel(const RgbaFloatImage& img, uint32_t x, uint32_t y, float r, float g, float b,
                  float a) {
  // px gives the address of the pixel's four consecutive floats, read here as R, G, B, A.
  const float* p = img.px(x, y);
  EXPECT_FLOAT_EQ(p[0], r) << "R at " << x << "," << y;
  EXPECT_FLOAT_EQ(p[1], g) << "G at " << x << "," << y;
  EXPECT_FLOAT_EQ(p[2], b) << "B at " << x << "," << y;
  EXPECT_FLOAT_EQ(p[3], a) << "A at " << x << "," << y;
}

// Invert turns 0.2, 0.4, 0.6 into 0.8, 0.6, 0.4 and leaves alpha at 1; brightness 2 then doubles
// 0.8 to 1.6, so brightness does not clamp at 1.
TEST(ColorBasics, InvertThenBrightnessCarriesValuesAboveOne) {
  RgbaFloatImage img = solid(3, 2, 0.2f, 0.4f, 0.6f, 1.0f);
  color::invert(img);
  expect_pixel(img, 2, 1, 0.8f, 0.6f, 0.4f, 1.0f);
  color::brightness(img, 2.0f);
  expect_pixel(img, 0, 0, 1.6f, 1.2f, 0.8f, 1.0f);
}

// Colour doubles while alpha 0.5 stays as it was.
TEST(ColorBasics, BrightnessKeepsAlpha) {
  RgbaFloatImage img = solid(1, 1, 0.6f, 0.2f, 0.1f, 0.5f);
  color::brightness(img, 2.0f);
  expect_pixel(img, 0, 0, 1.2f, 0.4f, 0.2f, 0.5f);
}

// Pure red becomes the red luma weight 0.2126 in all three colour channels; alpha 0.7 is kept.
TEST(ColorBasics, GrayscaleOfRedIsTheRedWeight) {
  RgbaFloatImage img = solid(2, 2, 1.0f, 0.0f, 0.0f, 0.7f);
  color::grayscale(img);
  expect_pixel(img, 1, 1, 0.2126f, 0.2126f, 0.2126f, 0.7f);
}

TEST(ColorBasics, ThresholdIsAlwaysOpaque) {
  RgbaFloatImage img = solid(2, 1, 0.6f, 0.6f, 0.6f, 0.3f);
  img.px(1, 0)[0] = 0.0f;
  img.px(1, 0)[1] = 0.0f;
  img.px(1, 0)[2] = 0.0f;
  img.px(1, 0)[3] = 0.0f;
  color::threshold(img, 0.5f);
  expect_pixel(img, 0, 0, 1, 1, 1, 1);
  expect_pixel(img, 1, 0, 0, 0, 0, 1);

  // A NaN red channel gives black even with a threshold of -1, because any comparison with NaN is
  // false.
  RgbaFloatImage nan_px = solid(1, 1, kColorNaN, 0.5f, 0.5f, 0.0f);
  color::threshold(nan_px, -1.0f);
  expect_pixel(nan_px, 0, 0, 0, 0, 0, 1);
}

// The pivot must equal this exact loop: float accumulation in pixel order, R plus G and then B,
// divided by 3 times the pixel count; EXPECT_EQ means any other summation order would fail.
TEST(ColorContrast, PivotIsTheSequentialFloatSum) {
  RgbaFloatImage img = noisy(37, 23, 5);
  float sum = 0.0f;
  for (size_t i = 0; i < img.pixel_count(); ++i)
    sum += (img.data[i * 4] + img.data[i * 4 + 1]) + img.data[i * 4 + 2];
  const float expected = sum / static_cast<float>(3 * img.pixel_count());
  EXPECT_EQ(color::contrast_pivot(img), expected);

  // Each colour channel must become pivot + factor * (value - pivot), matched bit for bit in the
  // same float order.
  RgbaFloatImage out = img;
  color::contrast(out, 1.7f);
  for (size_t i = 0; i < img.pixel_count(); ++i)
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(out.data[i * 4 + c], expected + 1.7f * (img.data[i * 4 + c] - expected));
}

TEST(ColorContrast, FlatGreyStaysAndColoursMoveAboutTheirMean) {
  // 0.25 keeps every partial sum exact, so the pivot is the grey itself.
  RgbaFloatImage grey = solid(4, 4, 0.25f, 0.25f, 0.25f, 1.0f);
  // On a flat grey every value equals the pivot, so value - pivot is 0 and factor 5 changes no
  // bit.
  RgbaFloatImage before = grey;
  color::contrast(grey, 5.0f);
  EXPECT_TRUE(same_bits(grey, before));

  RgbaFloatImage img = solid(2, 2, 0.2f, 0.5f, 0.8f, 1.0f);  // mean 0.5
  color::contrast(img, 0.5f);
  // Factor 0.5 pulls 0.2 to 0.5 + 0.5 * (0.2 - 0.5) = 0.35 and 0.8 to 0.65, while 0.5 stays.
  expect_pixel(img, 1, 1, 0.35f, 0.5f, 0.65f, 1.0f);
}

// A zero angle must give the pixel back unchanged, alpha included.
TEST(ColorHue, ZeroKeepsAndOneTwentyRotatesChannels) {
  RgbaFloatImage img = solid(1, 1, 0.1f, 0.5f, 0.9f, 0.4f);
  color::hue(img, 0.0f);
  expect_pixel(img, 0, 0, 0.1f, 0.5f, 0.9f, 0.4f);

  color::hue(img, 120.0f);  // blue into red, red into green, green into blue
  const float* p = img.px(0, 0);
  // The rotated channels are only checked to 1e-6, because they are computed rather than copied;
  // alpha must stay exact.
  EXPECT_NEAR(p[0], 0.9f, 1e-6);
  EXPECT_NEAR(p[1], 0.1f, 1e-6);
  EXPECT_NEAR(p[2], 0.5f, 1e-6);
  EXPECT_EQ(p[3], 0.4f);
}

// Saturation 1 keeps values to within 1e-6, and saturation 0 must match grayscale bit for bit.
TEST(ColorSaturation, ZeroIsGreyAndOneKeeps) {
  RgbaFloatImage img = noisy(5, 3, 2);
  RgbaFloatImage keep = img, grey = img, sat0 = img;
  color::saturation(keep, 1.0f);
  for (size_t i = 0; i < img.data.size(); ++i) EXPECT_NEAR(keep.data[i], img.data[i], 1e-6);
  color::grayscale(grey);
  color::saturation(sat0, 0.0f);
  EXPECT_TRUE(same_bits(sat0, grey));
}

TEST(ColorSmoothstep, RampsClampsAndInverts) {
  RgbaFloatImage img = solid(1, 1, 0.0f, 0.5f, 1.0f, 1.0f);
  // Edges 0.25 and 0.75: 0 lies below the ramp and gives 0, 1 lies above it and gives 1, and the
  // midpoint 0.5 gives 0.5.
  color::smoothstep(img, 0.25f, 0.75f);
  expect_pixel(img, 0, 0, 0.0f, 0.5f, 1.0f, 1.0f);

  RgbaFloatImage inv = solid(1, 1, 0.2f, 0.5f, 0.9f, 1.0f);
  color::smoothstep(inv, 0.8f, 0.3f);  // lo > hi: inverted ramp
  const float* p = inv.px(0, 0);
  // With the edges swapped, 0.2 lies on the far side of hi and gives 1, 0.9 lies past lo and gives
  // 0, and 0.5 falls strictly between.
  EXPECT_EQ(p[0], 1.0f);
  EXPECT_GT(p[1], 0.0f);
  EXPECT_LT(p[1], 1.0f);
  EXPECT_EQ(p[2], 0.0f);

  // Equal edges make a step: a value on the edge is above it (0 / 0 would
  // write NaN there).
  RgbaFloatImage edge = solid(1, 1, 0.2f, 0.5f, 0.9f, 1.0f);
  color::smoothstep(edge, 0.5f, 0.5f);
  p = edge.px(0, 0);
  EXPECT_EQ(p[0], 0.0f);
  EXPECT_EQ(p[1], 1.0f);
  EXPECT_EQ(p[2], 1.0f);

  // Edges whose distance overflows a float still ramp between them.
  RgbaFloatImage far = solid(1, 1, 0.0f, -3e38f, 3e38f, 1.0f);
  // hi - lo is 6e38, which is more than FLT_MAX, yet 0 sits midway and gives 0.5 and the two edge
  // values give exactly 0 and 1.
  color::smoothstep(far, -3e38f, 3e38f);
  p = far.px(0, 0);
  EXPECT_FLOAT_EQ(p[0], 0.5f);
  EXPECT_EQ(p[1], 0.0f);
  EXPECT_EQ(p[2], 1.0f);
}

// With zero shadows and highlights the colour is only clamped into 0..1, so -0.5 and 1.5 become 0
// and 1; alpha 2.0 is not clamped.
TEST(ColorShadowsHighlights, ZeroOnlyClamps) {
  RgbaFloatImage img = solid(2, 1, -0.5f, 0.5f, 1.5f, 2.0f);
  color::shadows_highlights(img, 0.0f, 0.0f);
  expect_pixel(img, 0, 0, 0.0f, 0.5f, 1.0f, 2.0f);

  RgbaFloatImage black = solid(1, 1, 0, 0, 0, 1);  // L = 0: delta = shadows
  // Highlights of 1 leave black untouched, so only the 0.25 shadow lift shows in the result.
  color::shadows_highlights(black, 0.25f, 1.0f);
  expect_pixel(black, 0, 0, 0.25f, 0.25f, 0.25f, 1.0f);
}

TEST(ColorTint, StrengthIsClampedAndResultsToo) {
  RgbaFloatImage img = solid(2, 2, 0.3f, 0.6f, 0.9f, 0.4f);
  // Strength 2 is clamped to 1, so every pixel becomes the tint colour (1, 0, 0) and alpha 0.4
  // stays.
  color::tint(img, 1, 0, 0, 2.0f);
  expect_pixel(img, 1, 0, 1, 0, 0, 0.4f);

  RgbaFloatImage out = solid(1, 1, -1.0f, 0.5f, 3.0f, 1.0f);
  // Strength 0 keeps the colour but still clamps -1 and 3 into 0..1.
  color::tint(out, 1, 1, 1, 0.0f);
  expect_pixel(out, 0, 0, 0.0f, 0.5f, 1.0f, 1.0f);
}

// Threshold 0.95 with feather 0.05 ramps alpha from 1 at 0.9 to 0 at 0.95, so 0.925 gives 0.5.
// With feather 0 the cut is hard: 0.94 stays opaque and 0.96 turns transparent. Colour is never
// changed.
TEST(ColorRemoveWhiteBackground, FeatheredAndHardCuts) {
  struct Case {
    float grey, feather, alpha;
  } cases[] = {{0.96f, 0.05f, 0.0f}, {0.9f, 0.05f, 1.0f}, {0.925f, 0.05f, 0.5f},
               {0.5f, 0.05f, 1.0f},  {0.96f, 0.0f, 0.0f}, {0.94f, 0.0f, 1.0f}};
  for (const Case& c : cases) {
    RgbaFloatImage img = solid(1, 1, c.grey, c.grey, c.grey, 1.0f);
    color::remove_white_background(img, 0.95f, c.feather);
    EXPECT_NEAR(img.px(0, 0)[3], c.alpha, 1e-4) << "grey " << c.grey << " feather " << c.feather;
    EXPECT_EQ(img.px(0, 0)[0], c.grey);
  }
}

TEST(ColorVignette, CornerBlackCentreKept) {
  RgbaFloatImage img = solid(4, 6, 0.5f, 0.5f, 0.5f, 1.0f);
  // Strength 1 darkens the corner of a 4 x 6 image to black and leaves the centre pixel (2, 3) as
  // it was.
  color::vignette(img, 1.0f);
  expect_pixel(img, 0, 0, 0, 0, 0, 1);
  expect_pixel(img, 2, 3, 0.5f, 0.5f, 0.5f, 1);

  RgbaFloatImage bright = solid(4, 4, 0.5f, 0.5f, 0.5f, 1.0f);
  // A negative strength brightens the corner instead of darkening it.
  color::vignette(bright, -1.0f);
  EXPECT_FLOAT_EQ(bright.px(0, 0)[0], 1.0f);  // g = 2, no clamping
}

// Mode 0 writes the value as given (2.0 stays above 1), the results of modes 2 and 1 come back
// inside 0..1, and mode 7 leaves every bit as it was.
TEST(ColorAdjustAlpha, ModesAndRectangles) {
  RgbaFloatImage img = solid(4, 4, 0.1f, 0.2f, 0.3f, 0.8f);
  color::adjust_alpha(img, 0, std::nullopt, 2.0f);
  EXPECT_EQ(img.px(3, 3)[3], 2.0f);  // Set does not clamp
  color::adjust_alpha(img, 2, std::nullopt, 0.5f);
  EXPECT_EQ(img.px(0, 0)[3], 1.0f);
  color::adjust_alpha(img, 1, std::nullopt, -3.0f);
  EXPECT_EQ(img.px(1, 2)[3], 0.0f);
  RgbaFloatImage before = img;
  color::adjust_alpha(img, 7, std::nullopt, 0.5f);
  EXPECT_TRUE(same_bits(img, before));

  RgbaFloatImage centre = solid(4, 4, 0, 0, 0, 1);
  // On 4 x 4 the rectangle 0.25, 0.25, 0.5, 0.5 covers pixels 1 and 2 on each axis, and only those
  // pixels get alpha 0.
  color::adjust_alpha(centre, 0, color::AlphaRect{0.25f, 0.25f, 0.5f, 0.5f}, 0.0f);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      EXPECT_EQ(centre.px(x, y)[3], inside ? 0.0f : 1.0f) << x << "," << y;
    }

  RgbaFloatImage left = solid(4, 2, 0, 0, 0, 1);
  // The left half of a 4-wide image covers columns 0 and 1, so column 1 gets 0.5 and column 2
  // keeps 1.
  color::adjust_alpha(left, 1, color::AlphaRect{0, 0, 0.5f, 1}, 0.5f);
  EXPECT_EQ(left.px(1, 1)[3], 0.5f);
  EXPECT_EQ(left.px(2, 1)[3], 1.0f);
}

// The span on a 4 x 4 image is x0 = x * 4 and x1 = (x + w) * 4 rounded, with the ends capped at
// the size: 0.125 * 4 = 0.5 rounds to 1 and 0.375 * 4 = 1.5 rounds to 2. The starts are not
// capped, so 2.0 gives 8 and infinity gives UINT64_MAX. NaN, including infinity plus NaN or minus
// infinity plus infinity, gives 0.
TEST(ColorAdjustAlpha, RectangleSpanRounding) {
  struct Case {
    color::AlphaRect rect;
    color::PixelSpan span;
  } cases[] = {
      {{0.25f, 0.25f, 0.5f, 0.5f}, {1, 1, 3, 3}},
      {{-1.0f, kColorNaN, 5.0f, 0.5f}, {0, 0, 4, 0}},     // negative and NaN become 0, ends capped
      {{0.125f, 0.0f, 0.25f, 1.0f}, {1, 0, 2, 4}},   // 0.5 rounds away from zero
      {{2.0f, 2.0f, 1.0f, 1.0f}, {8, 8, 4, 4}},      // empty span
      {{kColorInf, -kColorInf, kColorNaN, kColorInf}, {UINT64_MAX, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // An empty span shows up as x0 >= x1, as in the 8-to-4 case.
    const color::PixelSpan s = color::alpha_rect_span(c.rect, 4, 4);
    EXPECT_EQ(s.x0, c.span.x0);
    EXPECT_EQ(s.y0, c.span.y0);
    EXPECT_EQ(s.x1, c.span.x1);
    EXPECT_EQ(s.y1, c.span.y1);
  }
}

TEST(ColorJitter, UniformFromWordCoversTheHalfOpenRange) {
  // Word 0 gives the low end exactly, and the largest word stays below the high end, so the range
  // is half-open.
  EXPECT_EQ(color::uniform_from_word(0, 0.8f, 1.2f), 0.8f);
  EXPECT_LT(color::uniform_from_word(0xFFFFFFFFu, -10.0f, 10.0f), 10.0f);
  // Only the bits from 9 upward count: 0x200 shifted down by 9 is 1, and 1 step on 0..1 is 2^-23.
  EXPECT_EQ(color::uniform_from_word(0x00000200u, 0.0f, 1.0f), 0x1p-23f);  // bits below 9 ignored
  // The top bit alone reaches halfway, so -10..10 gives 0.
  EXPECT_EQ(color::uniform_from_word(0x80000000u, -10.0f, 10.0f), 0.0f);
}

// Magnitudes 0.2, 0.3 and 0.4 give factor ranges 0.8..1.2, 0.7..1.3 and 0.6..1.4, and hue 30 gives
// -30..30. Each step draws one word, and the steps run in the order brightness, contrast,
// saturation, hue.
TEST(ColorJitter, StepsRunInOrderWithOneDrawEach) {
  const RgbaFloatImage src = noisy(9, 7, 3);
  std::vector<uint32_t> words = {0x12345678u, 0x9ABCDEF0u, 0x0F0F0F0Fu, 0xF00DBEEFu};
  size_t used = 0;
  RgbaFloatImage got = src;
  // The word source hands out words in turn and counts the calls in used.
  color::color_jitter(got, 0.2f, 0.3f, 0.4f, 30.0f, [&] { return words[used++]; });
  EXPECT_EQ(used, 4u);

  RgbaFloatImage want = src;
  color::brightness(want, color::uniform_from_word(words[0], 0.8f, 1.2f));
  color::contrast(want, color::uniform_from_word(words[1], 1.0f - 0.3f, 1.0f + 0.3f));
  color::saturation(want, color::uniform_from_word(words[2], 1.0f - 0.4f, 1.0f + 0.4f));
  color::hue(want, color::uniform_from_word(words[3], -30.0f, 30.0f));
  // Replaying the four steps by hand with the same words must give the same bits.
  EXPECT_TRUE(same_bits(got, want));
}

TEST(ColorJitter, ZeroAndUnsampleableMagnitudesDrawNothing) {
  // (colour magnitude, hue magnitude): 1e-9 leaves 1 - m and 1 + m equal, but
  // [-1e-9, 1e-9) is a fine hue range, so the hue side gets 0 there.
  const std::pair<float, float> skipped[] = {
      {0.0f, 0.0f}, {-1.0f, -1.0f}, {kColorNaN, kColorNaN}, {1e-9f, 0.0f}, {kColorInf, kColorInf}, {FLT_MAX, FLT_MAX}};
  // Each pair must make no draw and leave the image bit-identical.
  for (auto [m, mh] : skipped) {
    RgbaFloatImage img = noisy(3, 3, 1);
    const RgbaFloatImage before = img;
    size_t used = 0;
    color::color_jitter(img, m, m, m, mh, [&] { ++used; return 0u; });
    EXPECT_EQ(used, 0u) << m;
    EXPECT_TRUE(same_bits(img, before)) << m;
  }
  // Only the brightness step: one factor in [0.8, 1.2) for every pixel.
  RgbaFloatImage img = solid(2, 2, 0.5f, 0.25f, 1.0f, 0.5f);
  // Called without a word source; the blue channel starts at 1, so after the call it holds the
  // factor itself.
  color::color_jitter(img, 0.2f, 0, 0, 0);
  const float f = img.px(0, 0)[2];
  EXPECT_GE(f, 0.8f);
  EXPECT_LE(f, 1.2f);  // the top words round up to the high end
  // Every pixel must be scaled by that one factor, with alpha 0.5 kept.
  expect_pixel(img, 1, 1, 0.5f * f, 0.25f * f, f, 0.5f);
}

// Every operation with fixed arguments, for the table-driven checks below.
struct NamedOp {
  std::string name;
  // Applies the operation in place with its arguments fixed inside the lambda.
  std::function<void(RgbaFloatImage&)> run;
};

// Builds a fresh list on each call. The jitter entry holds its own copy of n as a mutable capture,
// so every list starts its word sequence from the same point, and two lists run under different
// thread counts draw the same words.
std::vector<NamedOp> all_ops() {
  size_t n = 0;
  return {
      {"brightness", [](RgbaFloatImage& i) { color::brightness(i, 1.3f); }},
      {"contrast", [](RgbaFloatImage& i) { color::contrast(i, 1.7f); }},
      {"saturation", [](RgbaFloatImage& i) { color::saturation(i, 0.4f); }},
      {"hue", [](RgbaFloatImage& i) { color::hue(i, 47.0f); }},
      {"invert", [](RgbaFloatImage& i) { color::invert(i); }},
      {"grayscale", [](RgbaFloatImage& i) { color::grayscale(i); }},
      {"threshold", [](RgbaFloatImage& i) { color::threshold(i, 0.45f); }},
      {"smoothstep", [](RgbaFloatImage& i) { color::smoothstep(i, 0.1f, 0.8f); }},
      {"shadows_highlights", [](RgbaFloatImage& i) { color::shadows_highlights(i, 0.2f, -0.3f); }},
      {"tint", [](RgbaFloatImage& i) { color::tint(i, 0.9f, 0.2f, 0.1f, 0.35f); }},
      {"remove_white_background",
       [](RgbaFloatImage& i) { color::remove_white_background(i, 0.7f, 0.2f); }},
      {"vignette", [](RgbaFloatImage& i) { color::vignette(i, 0.8f); }},
      {"adjust_alpha_rect",
       [](RgbaFloatImage& i) { color::adjust_alpha(i, 1, color::AlphaRect{0.1f, 0.2f, 0.6f, 0.5f}, 0.5f); }},
      {"color_jitter", [n](RgbaFloatImage& i) mutable {
         // Each draw multiplies the constant by the incremented counter in wrapping 32-bit
         // unsigned arithmetic, giving a fixed, varied sequence.
         color::color_jitter(i, 0.2f, 0.3f, 0.4f, 25.0f, [&n] { return uint32_t(0x9E3779B9u * ++n); });
       }},
  };
}

// Each operation runs once with one thread and once with eight. The outputs must match bit for
// bit, and each must differ from the source, so an operation that does nothing cannot pass.
TEST(ColorThreads, ResultsDoNotDependOnThreadCount) {
  const RgbaFloatImage src = noisy(131, 67, 11);
  const size_t count = all_ops().size();
  for (size_t k = 0; k < count; ++k) {
    RgbaFloatImage one = src, many = src;
    // Two separate lists, so the two jitter counters start out equal.
    std::vector<NamedOp> ops1 = all_ops(), ops8 = all_ops();
    quiba::pool::with_threads(1, [&] { ops1[k].run(one); });
    quiba::pool::with_threads(8, [&] { ops8[k].run(many); });
    EXPECT_TRUE(same_bits(one, many)) << ops1[k].name;
    EXPECT_FALSE(same_bits(one, src)) << ops1[k].name << " changed nothing";
  }
}

TEST(ColorEmpty, ImagesWithoutPixelsStayUnchanged) {
  // Zero width, zero height and both: every operation must keep the dimensions and the empty data.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{0, 5}, {5, 0}, {0, 0}}) {
    for (NamedOp& op : all_ops()) {
      RgbaFloatImage img(w, h);
      op.run(img);
      EXPECT_EQ(img.width, w);
      EXPECT_EQ(img.height, h);
      EXPECT_TRUE(img.data.empty()) << op.name;
    }
  }
}

// Each extreme value is written into two pixels and passed as every argument. The test only
// requires that the calls return, use at most four draws and keep the buffer at 7 * 5 * 4 floats.
TEST(ColorHostile, NonFiniteAndHugeNumbersRunThrough) {
  const float values[] = {kColorNaN, kColorInf, -kColorInf, 1e38f, -1e38f, FLT_MIN, -0.0f};
  for (float v : values) {
    RgbaFloatImage img = noisy(7, 5, 4);
    img.px(0, 0)[0] = v;
    img.px(1, 0)[3] = v;
    color::brightness(img, v);
    color::contrast(img, v);
    color::saturation(img, v);
    color::hue(img, v);
    color::threshold(img, v);
    color::smoothstep(img, v, 1.0f);
    color::smoothstep(img, 0.0f, v);
    color::shadows_highlights(img, v, v);
    color::tint(img, v, v, v, v);
    color::remove_white_background(img, v, v);
    color::vignette(img, v);
    // Besides the modes used above, a negative mode and INT32_MAX are passed.
    for (int mode : {0, 1, 2, -5, INT32_MAX}) {
      color::adjust_alpha(img, mode, std::nullopt, v);
      color::adjust_alpha(img, mode, color::AlphaRect{v, v, v, v}, v);
      // Negating v gives rectangles with mixed signs, and with NaN values.
      color::adjust_alpha(img, mode, color::AlphaRect{-v, 0.5f, v, -v}, v);
    }
    size_t used = 0;
    color::color_jitter(img, v, v, v, v, [&] { ++used; return 0xFFFFFFFFu; });
    EXPECT_LE(used, 4u);
    EXPECT_EQ(img.data.size(), 7u * 5u * 4u);
  }
}

// Finite values and finite arguments whose products or sums overflow a float
// give finite results: the overflowing formula is taken in 64 bits and kept
// within the float range, instead of writing an infinity, or a NaN where an
// overflow meets a zero or an opposite overflow.
TEST(ColorHostile, FiniteValuesNeverOverflowIntoInfinityOrNaN) {
  const float big = FLT_MAX;
  // Backgrounds at plus and minus FLT_MAX and values near 3e38, whose sums and products go past
  // the float range.
  const std::vector<std::vector<float>> grounds = {
      {big, big, big, big}, {-big, -big, -big, 1.0f}, {big, -big, 0.5f, big}, {1e38f, -3e38f, 2e38f, -1e38f}};
  const float args[] = {0.0f, -0.0f, 2.0f, 1e38f, -3e38f, big, -big};
  struct Op {
    const char* name;
    std::function<void(RgbaFloatImage&, float)> run;
  } ops_with[] = {
      {"brightness", [](RgbaFloatImage& i, float v) { color::brightness(i, v); }},
      {"contrast", [](RgbaFloatImage& i, float v) { color::contrast(i, v); }},
      {"saturation", [](RgbaFloatImage& i, float v) { color::saturation(i, v); }},
      {"hue", [](RgbaFloatImage& i, float v) { color::hue(i, v); }},
      {"grayscale", [](RgbaFloatImage& i, float) { color::grayscale(i); }},
      {"smoothstep lo", [](RgbaFloatImage& i, float v) { color::smoothstep(i, v, 1.0f); }},
      {"smoothstep hi", [](RgbaFloatImage& i, float v) { color::smoothstep(i, -FLT_MAX, v); }},
      {"shadows_highlights", [](RgbaFloatImage& i, float v) { color::shadows_highlights(i, v, -v); }},
      {"remove_white_background", [](RgbaFloatImage& i, float v) { color::remove_white_background(i, v, -v); }},
      {"vignette", [](RgbaFloatImage& i, float v) { color::vignette(i, -v); }},
      {"tint", [](RgbaFloatImage& i, float v) { color::tint(i, v, -v, v, 0.5f); }},
      {"adjust_alpha", [](RgbaFloatImage& i, float v) { color::adjust_alpha(i, 1, std::nullopt, v); }},
      {"color_jitter", [](RgbaFloatImage& i, float v) {
         // Magnitudes of |v| / 2 with the largest word draw factors near the top of each range,
         // and hue 180 draws near +180.
         color::color_jitter(i, std::fabs(v) / 2, std::fabs(v) / 2, std::fabs(v) / 2, 180.0f,
                             [] { return 0xFFFFFFFFu; });
       }},
  };
  for (const Op& op : ops_with)
    for (float v : args)
      for (const auto& g : grounds) {
        RgbaFloatImage img = solid(2, 2, g[0], g[1], g[2], g[3]);
        op.run(img, v);
        // A second run starts from the extreme output of the first, so any overflow left after one
        // pass would show.
        op.run(img, v);
        for (float x : img.data) ASSERT_TRUE(std::isfinite(x)) << op.name << " " << v << " on " << g[0] << " " << g[1];
      }
}

// The data holds 10 floats, not the 4 * 4 * 4 = 64 the shape implies. Every operation must leave
// it at 10, and the pivot of a default image, which has no pixels, is NaN.
TEST(ColorHostile, MismatchedValueCountIsNeverIndexed) {
  RgbaFloatImage img(4, 4);
  img.data.resize(10, 0.5f);
  for (NamedOp& op : all_ops()) op.run(img);
  EXPECT_EQ(img.data.size(), 10u);
  EXPECT_TRUE(std::isnan(color::contrast_pivot(RgbaFloatImage())));
}

}  // namespace
