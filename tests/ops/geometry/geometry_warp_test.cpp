// The perspective warp, the rotations built on it, the distortions and the
// polar warp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "ops/geometry/warp.h"
#include "ops/testing_images.h"

namespace {

using ops::RgbaFloatImage;
using ops::geometry::Homography;
using ops::geometry::ResizeMode;
namespace g = ops::geometry;

// The identity homography: its nine entries read the same in either storage order.
constexpr Homography kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Noise with alpha forced to 1, so identity warps carry no alpha re-weighting and can be compared
// for exact bits.
RgbaFloatImage opaque_noise(uint32_t w, uint32_t h, uint32_t seed) {
  RgbaFloatImage img = testing_images::noisy(w, h, seed);
  for (size_t i = 0; i < img.pixel_count(); ++i) img.data[i * 4 + 3] = 1;
  return img;
}

// Runs warp_perspective_aa with the bilinear mode and a transparent border unless told otherwise,
// recording a failure and returning an empty image on error.
RgbaFloatImage warp(const RgbaFloatImage& src, uint64_t w, uint64_t h, const Homography& m,
                    ResizeMode mode = ResizeMode::Bilinear, bool transparent = true) {
  auto r = g::warp_perspective_aa(src, w, h, m, mode, transparent);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : RgbaFloatImage();
}

// Each mode, with a transparent border and without, must return the opaque source unchanged.
TEST(Perspective, IdentityKeepsTheImageInEveryMode) {
  const RgbaFloatImage src = opaque_noise(13, 9, 3);
  for (ResizeMode mode : {ResizeMode::Bilinear, ResizeMode::Nearest, ResizeMode::Bicubic})
    for (bool transparent : {true, false})
      EXPECT_TRUE(testing_images::same_bits(warp(src, 13, 9, kIdentity, mode, transparent), src))
          << int(mode) << " " << transparent;
  // With partial alpha the colour is re-weighted by alpha: equal up to rounding.
  const RgbaFloatImage soft = testing_images::noisy(13, 9, 3);
  const RgbaFloatImage out = warp(soft, 13, 9, kIdentity);
  for (size_t i = 0; i < soft.data.size(); ++i) ASSERT_NEAR(out.data[i], soft.data[i], 1e-5f) << i;
}

// Scaling a 4 by 4 solid by two covers about 8 by 8 of the 12 by 12 output. Pixels whose footprint
// crosses the image edge get alpha in proportion to the covered part. With the last argument
// false, the pixels beyond are filled from the edge instead of left transparent.
TEST(Perspective, ScaleByTwoWithBothBorders) {
  const RgbaFloatImage src = testing_images::solid(4, 4, 0, 0, 1, 1);
  const Homography twice = {2, 0, 0, 0, 2, 0, 0, 0, 1};
  const RgbaFloatImage t = warp(src, 12, 12, twice);
  EXPECT_FLOAT_EQ(t.px(3, 3)[3], 1.0f);
  EXPECT_FLOAT_EQ(t.px(7, 3)[3], 0.25f * 2);  // footprint half outside across
  EXPECT_FLOAT_EQ(t.px(7, 7)[3], 0.25f);      // and in both directions
  EXPECT_FLOAT_EQ(t.px(7, 7)[2], 1.0f);       // colour kept, not darkened
  EXPECT_FLOAT_EQ(t.px(10, 10)[3], 0.0f);
  const RgbaFloatImage c = warp(src, 12, 12, twice, ResizeMode::Bilinear, false);
  EXPECT_FLOAT_EQ(c.px(10, 10)[3], 1.0f);
  EXPECT_FLOAT_EQ(c.px(10, 10)[2], 1.0f);
}

// The first matrix has proportional rows, then come all zeros and a NaN entry. In the last matrix
// the product 1e-30 by 1e-30 underflows to zero in float, so it is refused although it is
// invertible in exact arithmetic.
TEST(Perspective, RefusesSingularMatricesAndBadSizes) {
  const RgbaFloatImage src = testing_images::noisy(4, 4, 1);
  struct Case {
    uint64_t w, h;
    Homography m;
    const char* message;
  } cases[] = {
      {4, 4, {1, 2, 0, 2, 4, 0, 0, 0, 1}, "warp_perspective_aa: singular homography"},
      {4, 4, {0, 0, 0, 0, 0, 0, 0, 0, 0}, "warp_perspective_aa: singular homography"},
      {4, 4, {1, 0, 0, 0, NAN, 0, 0, 0, 1}, "warp_perspective_aa: singular homography"},
      {4, 4, {1e-30f, 0, 0, 0, 1e-30f, 0, 0, 0, 1}, "warp_perspective_aa: singular homography"},
      {0, 4, kIdentity, "warp_perspective_aa: output size 0x4 must be at least 1x1"},
      {4, uint64_t(int64_t(-3)), kIdentity, "warp_perspective_aa: output size 4x-3 must be at least 1x1"},
      {30000, 30000, kIdentity, "warp_perspective_aa: output size 30000x30000 exceeds the limit of 268435456 pixels"},
  };
  for (const Case& c : cases) {
    auto r = g::warp_perspective_aa(src, c.w, c.h, c.m, ResizeMode::Bilinear, true);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
  // The empty source is refused with its own message even with a valid output size and matrix.
  EXPECT_EQ(g::warp_perspective_aa(RgbaFloatImage(0, 3), 4, 4, kIdentity, ResizeMode::Bilinear, true).error(),
            "warp_perspective_aa: zero-sized image");
}

TEST(Rotate, ZeroKeepsAndNinetyTurnsRightToBelow) {
  const RgbaFloatImage src = opaque_noise(9, 9, 4);
  RgbaFloatImage same = src;
  // A rotation by 0 degrees must leave the bits unchanged.
  g::rotate(same, 0);
  EXPECT_TRUE(testing_images::same_bits(same, src));
  RgbaFloatImage dot = testing_images::solid(9, 9, 0, 0, 0, 1);
  dot.px(7, 4)[0] = 1;  // right of the centre (4, 4)
  g::rotate(dot, 90);
  // The tolerance allows for the rounding of sine and cosine at 90 degrees.
  EXPECT_NEAR(dot.px(4, 7)[0], 1.0f, 1e-4f);  // now below it
  EXPECT_NEAR(dot.px(7, 4)[0], 0.0f, 1e-4f);
}

TEST(Rotate, ExpandGrowsTheCanvas) {
  struct Case {
    uint32_t w, h;
    float degrees;
    uint32_t out_w, out_h;
  } cases[] = {{40, 30, 90, 30, 40}, {4, 2, 90, 2, 4}, {10, 10, 45, 15, 15}, {10, 10, 0, 10, 10}, {3, 1, 180, 3, 1}};
  for (const Case& c : cases) {
    RgbaFloatImage img = testing_images::solid(c.w, c.h, 1, 1, 1, 1);
    g::rotate_expand(img, c.degrees);
    EXPECT_EQ(img.width, c.out_w) << c.degrees;
    EXPECT_EQ(img.height, c.out_h) << c.degrees;
    EXPECT_EQ(img.data.size(), img.pixel_count() * 4);
  }
  // A zero-width image passes through both rotations with its sizes intact.
  RgbaFloatImage empty(0, 5);
  g::rotate_expand(empty, 30);
  g::rotate(empty, 30);
  EXPECT_EQ(empty.width, 0u);
  EXPECT_EQ(empty.height, 5u);
  // After the 45 degree expand, the canvas corners lie outside the turned square and stay
  // transparent, while the middle stays opaque.
  RgbaFloatImage diamond = testing_images::solid(10, 10, 1, 1, 1, 1);
  g::rotate_expand(diamond, 45);
  EXPECT_EQ(diamond.px(0, 0)[3], 0.0f);
  EXPECT_EQ(diamond.px(14, 14)[3], 0.0f);
  EXPECT_FLOAT_EQ(diamond.px(7, 7)[3], 1.0f);
}

TEST(Distortions, NeutralSettingsKeepTheInside) {
  const RgbaFloatImage src = testing_images::noisy(12, 10, 8);
  // Every neutral setting samples each pixel at its own place; the last row
  // and column have no 2 x 2 block and turn transparent.
  auto inside_same = [&](const RgbaFloatImage& out, const char* what) {
    for (uint32_t y = 0; y < src.height; ++y)
      for (uint32_t x = 0; x < src.width; ++x)
        for (int k = 0; k < 4; ++k) {
          const bool edge = x + 1 == src.width || y + 1 == src.height;
          ASSERT_EQ(out.px(x, y)[k], edge ? 0.0f : src.px(x, y)[k]) << what << " " << x << "," << y;
        }
  };
  // One kaleidoscope segment folds nothing: up to the rounding of the way
  // through atan2 and back, every pixel but those of the last row and column
  // keeps its value, the first row and column included.
  struct Centre {
    uint32_t w, h;
    float cx, cy;
  };
  // The centres include a pixel centre, the middle of the image, a half-pixel offset and a point
  // near a corner.
  const Centre centres[] = {{12, 10, 5, 5}, {400, 300, 200, 150}, {400, 300, 199.5f, 149.5f}, {257, 131, 3, 120}};
  for (const Centre& c : centres) {
    const RgbaFloatImage big = opaque_noise(c.w, c.h, 9);
    RgbaFloatImage k = big;
    ASSERT_TRUE(g::kaleidoscope(k, 1, 0, c.cx, c.cy).ok());
    size_t changed = 0;
    // Only the red channel is compared, within 1e-3, and alpha must stay exactly 1.
    for (uint32_t y = 0; y + 1 < big.height; ++y)
      for (uint32_t x = 0; x + 1 < big.width; ++x)
        changed += std::fabs(k.px(x, y)[0] - big.px(x, y)[0]) > 1e-3f || k.px(x, y)[3] != 1.0f;
    EXPECT_EQ(changed, 0u) << c.w << "x" << c.h << " about " << c.cx << "," << c.cy;
  }
  RgbaFloatImage s = src;
  ASSERT_TRUE(g::swirl(s, 5, 5, 100, 0).ok());
  inside_same(s, "swirl");
  RgbaFloatImage w = src;
  // wave with its first two settings at zero.
  ASSERT_TRUE(g::wave(w, 0, 0, 10, 10).ok());
  inside_same(w, "wave");
  RgbaFloatImage none = src;
  // With the third argument 0, even a fourth argument of 90 leaves every pixel, edges included,
  // bit for bit as it was.
  ASSERT_TRUE(g::swirl(none, 5, 5, 0, 90).ok());
  EXPECT_TRUE(testing_images::same_bits(none, src));
  RgbaFloatImage f = src;
  ASSERT_TRUE(g::fisheye(f, 5, 5, 100, 0).ok());
  inside_same(f, "fisheye");
}

TEST(Distortions, TwoKaleidoscopeSegmentsMirrorAcrossTheCentreLine) {
  const RgbaFloatImage src = opaque_noise(11, 11, 6);
  RgbaFloatImage k = src;
  ASSERT_TRUE(g::kaleidoscope(k, 2, 0, 5, 5).ok());
  // Two segments mirror row y onto row 10 - y about the centre row 5. Columns and rows at the
  // border are left out of the check.
  for (uint32_t y = 1; y < 5; ++y)
    for (uint32_t x = 1; x < 9; ++x) EXPECT_NEAR(k.px(x, y)[0], k.px(x, 10 - y)[0], 1e-4f) << x << "," << y;
  EXPECT_FALSE(g::kaleidoscope(k, 0, 0, 5, 5).ok());
  // Zero and negative segment counts are refused; the message quotes the value given.
  EXPECT_EQ(g::kaleidoscope(k, -2, 0, 5, 5).error(), "kaleidoscope: segments must be at least 1, got -2");
}

TEST(Distortions, FisheyeMagnifiesTheMiddle) {
  // A black image with a 3 by 3 red spot at the centre, (9..11, 9..11).
  RgbaFloatImage img = testing_images::solid(21, 21, 0, 0, 0, 1);
  for (uint32_t y = 9; y <= 11; ++y)
    for (uint32_t x = 9; x <= 11; ++x) img.px(x, y)[0] = 1;
  ASSERT_TRUE(g::fisheye(img, 10, 10, 10, 1).ok());
  // Two pixels beyond the spot's original edge now reads full red.
  EXPECT_FLOAT_EQ(img.px(13, 10)[0], 1.0f);  // the spot grew outwards
  EXPECT_FLOAT_EQ(img.px(10, 10)[0], 1.0f);
}

TEST(PolarWarp, SquareRingWithClampedInnerRadius) {
  const RgbaFloatImage src = opaque_noise(30, 20, 2);
  auto out = g::warp_polar(src, 0, 0.3f);
  ASSERT_TRUE(out.ok());
  // A size of 0 gives a 30 by 30 output from the 30 by 20 source.
  EXPECT_EQ(out->width, 30u);
  EXPECT_EQ(out->height, 30u);
  EXPECT_EQ(out->px(0, 0)[3], 0.0f);        // outside the circle
  EXPECT_EQ(out->px(15, 15)[3], 0.0f);      // inside the hole
  EXPECT_FLOAT_EQ(out->px(15, 25)[3], 1.0f);  // on the ring
  auto clamped = g::warp_polar(src, 16, 1.0f);
  auto at98 = g::warp_polar(src, 16, 0.98f);
  ASSERT_TRUE(clamped.ok() && at98.ok());
  // An inner ratio of 1.0 gives the same bits as 0.98, so anything above that is cut back.
  EXPECT_TRUE(testing_images::same_bits(*clamped, *at98));
  // The empty-image message here has no operation prefix, unlike the size error below.
  EXPECT_EQ(g::warp_polar(RgbaFloatImage(0, 5), 8, 0.3f).error(), "empty image");
  EXPECT_EQ(g::warp_polar(src, 20000, 0.3f).error(), "warpPolar: output size 20000x20000 exceeds the limit of 268435456 pixels");
}

}  // namespace
