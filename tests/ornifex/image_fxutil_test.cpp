/*
 * Tests for the float Image helpers and the fxutil blur and alpha routines. Image::sample treats
 * pixel centres as sitting at +0.5 and interpolates between neighbours. Edge modes decide what
 * positions outside the bounds read, and an optional alpha weighting keeps colour unchanged at
 * transparent edges. The box and Gaussian passes are checked against direct means over clamped
 * positions and against each other. The ramp helper makes every sample's value encode its own
 * position, so a result can be traced back to the pixel it came from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ornifex/algo/fxutil.h"
#include "ornifex/algo/image.h"

using ornifex_algo::EdgeMode;
using ornifex_algo::Image;
using ornifex_algo::Rect;
namespace fxu = ornifex_algo::fxutil;

namespace {

// A one-channel-per-value image where pixel (x, y) channel c holds
// 100 * y + x + c / 10 (alpha channel last: 1 unless set).
Image ramp(const Rect& r, std::size_t channels) {
  // Samples are appended in row-major order, channels interleaved, matching the layout the helpers
  // index into.
  Image img;
  img.rect = r;
  img.channels = channels;
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x)
      for (std::size_t c = 0; c < channels; ++c) img.data.push_back(100.0f * y + x + float(c) / 10.0f);
  return img;
}

}  // namespace

TEST(Image, SampleAtCentresAndBetween) {
  Image img = ramp({0, 0, 30, 30}, 2);
  float out[2];
  // (10.5, 20.5) is the centre of pixel (10, 20), so the value is exactly 100 x 20 + 10 = 2010
  // with no blending.
  Image::sample(img, EdgeMode::Clamp, img.rect, false, out, 2, 10.5f, 20.5f);
  EXPECT_EQ(out[0], 2010.0f);
  EXPECT_EQ(out[1], 2010.1f);
  Image::sample(img, EdgeMode::Clamp, img.rect, false, out, 2, 10.0f, 20.5f);
  // x = 10.0 lies halfway between the centres of pixels 9 and 10, giving (2009 + 2010) / 2.
  EXPECT_FLOAT_EQ(out[0], 2009.5f);
}

TEST(Image, SampleTransparentEdgeStraightAndPremultiplied) {
  Image img;
  img.rect = {0, 0, 4, 4};
  img.channels = 4;
  for (int i = 0; i < 16; ++i) img.data.insert(img.data.end(), {0.8f, 0.4f, 0.2f, 1.0f});
  float out[4];
  // Half a pixel left of the bounds: half the edge pixel in straight mode.
  Image::sample(img, EdgeMode::Transparent, img.rect, false, out, 4, 0.0f, 1.5f);
  EXPECT_FLOAT_EQ(out[0], 0.4f);
  EXPECT_FLOAT_EQ(out[3], 0.5f);
  // With the flag set, taps are weighted by alpha and the colour divided by the summed alpha, so
  // colour stays 0.8 while alpha still halves.
  Image::sample(img, EdgeMode::Transparent, img.rect, true, out, 4, 0.0f, 1.5f);
  EXPECT_FLOAT_EQ(out[0], 0.8f);
  EXPECT_FLOAT_EQ(out[2], 0.2f);
  EXPECT_FLOAT_EQ(out[3], 0.5f);
  // Four taps with alpha 0: colour and alpha 0.
  for (std::size_t i = 3; i < img.data.size(); i += 4) img.data[i] = 0.0f;
  // When every tap has zero alpha, the weighted mode returns zeros rather than dividing by zero.
  Image::sample(img, EdgeMode::Clamp, img.rect, true, out, 4, 2.0f, 2.0f);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[3], 0.0f);
}

TEST(Image, GetEdgeModes) {
  Image img = ramp({0, 0, 10, 10}, 1);
  const Rect b{0, 0, 10, 10};
  // Wrap maps -1 to 9 and 10 to 0 on a 10-wide bound.
  EXPECT_EQ(Image::get_edge(img, -1, 0, 0, EdgeMode::Wrap, b), 9.0f);
  EXPECT_EQ(Image::get_edge(img, 10, 0, 0, EdgeMode::Wrap, b), 0.0f);
  // Wrapping works for offsets beyond one period: -11 also reaches 9.
  EXPECT_EQ(Image::get_edge(img, -11, 0, 0, EdgeMode::Wrap, b), 9.0f);
  EXPECT_EQ(Image::get_edge(img, -5, 3, 0, EdgeMode::Clamp, b), 300.0f);
  EXPECT_EQ(Image::get_edge(img, -5, 3, 0, EdgeMode::Transparent, b), 0.0f);
  // An unlisted mode value reads the same as Wrap here: both give pixel (5, 3).
  EXPECT_EQ(Image::get_edge(img, -5, 3, 0, EdgeMode(7), b), Image::get_edge(img, 5, 3, 0, EdgeMode::Wrap, b));
  for (auto m : {EdgeMode::Transparent, EdgeMode::Clamp, EdgeMode::Wrap})
    EXPECT_EQ(Image::get_edge(img, 3, 3, 0, m, Rect{}), 0.0f);
  // Bounds larger than the image: positions outside the buffer read 0.
  EXPECT_EQ(Image::get_edge(img, 15, 3, 0, EdgeMode::Clamp, Rect{0, 0, 20, 20}), 0.0f);
}

TEST(Image, CropOutsideGivesZeros) {
  Image img = ramp({0, 0, 4, 2}, 1);
  auto c = Image::crop(img, {2, 1, 6, 2});
  // Row 1, x 2..5: pixels 102 and 103 exist and the two outside the image are 0.
  EXPECT_EQ(c, (std::vector<float>{102, 103, 0, 0}));
  // A zero-width crop is empty.
  EXPECT_TRUE(Image::crop(img, {1, 1, 1, 1}).empty());
}

TEST(Image, ReadClampedRepeatsEdge) {
  ornifex_raster::Surface s(0x030201);
  std::vector<float> row;
  for (int x = 0; x < 100; ++x) row.insert(row.end(), {float(x), 0, 0, 1});
  s.write_region({0, 0, 100, 1}, row);
  // The rectangle starts two pixels left of the bounds, so those columns repeat x = 0.
  Image img = Image::read_clamped(s, {-2, 0, 4, 1}, {0, 0, 100, 100});
  // 6 pixels x 4 channels.
  ASSERT_EQ(img.data.size(), 24u);
  std::vector<float> reds;
  for (int i = 0; i < 6; ++i) reds.push_back(img.data[i * 4]);
  EXPECT_EQ(reds, (std::vector<float>{0, 0, 0, 1, 2, 3}));
  EXPECT_EQ(img.rect, (Rect{-2, 0, 4, 1}));
}

TEST(Image, Premultiply) {
  std::vector<float> px{1, 0.5f, 0.2f, 0.5f, 9};  // trailing partial pixel stays
  // Only whole pixels are scaled: the first pixel is multiplied by its alpha 0.5, alpha itself is
  // kept and the trailing 9 is untouched.
  ornifex_algo::image::premultiply(px, 4, true);
  EXPECT_EQ(px, (std::vector<float>{0.5f, 0.25f, 0.1f, 0.5f, 9}));
  std::vector<float> same{1, 0.5f, 0.2f, 0.5f};
  // With the flag off, the data is unchanged.
  ornifex_algo::image::premultiply(same, 4, false);
  EXPECT_EQ(same, (std::vector<float>{1, 0.5f, 0.2f, 0.5f}));
}

TEST(FxUtil, GaussBoxRadii) {
  EXPECT_EQ(fxu::gauss_box_radii(1.0f), (std::array<std::size_t, 3>{0, 0, 1}));
  // At sigma 0.3 the only nonzero radius is 1, matching the single radius-1 box blur that
  // gauss_blur_n equals further down.
  EXPECT_EQ(fxu::gauss_box_radii(0.3f), (std::array<std::size_t, 3>{1, 0, 0}));
  EXPECT_EQ(fxu::gauss_box_radii(5.0f), (std::array<std::size_t, 3>{4, 4, 5}));
}

TEST(FxUtil, BoxPassRepeatsEdges) {
  std::vector<float> row{0, 0, 3};
  std::vector<float> scratch;
  // Radius 1 with the edge repeated: (0+0+0)/3 = 0, (0+0+3)/3 = 1, (0+3+3)/3 = 2.
  fxu::box_rows_n(row, 3, 1, 1, scratch);
  EXPECT_EQ(row, (std::vector<float>{0, 1, 2}));
  std::vector<float> col{0, 0, 3};
  // Same example laid out as one column of height 3.
  fxu::box_cols_n(col, 1, 3, 1, 1, scratch);
  EXPECT_EQ(col, (std::vector<float>{0, 1, 2}));
}

TEST(FxUtil, GaussBlurThresholdAndPasses) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> d(0, 1);
  std::vector<float> buf(17 * 11 * 3);
  for (float& v : buf) v = d(gen);
  auto same = buf;
  // At sigma 0.29 the blur changes nothing at all.
  fxu::gauss_blur_n(same, 17, 11, 3, 0.29f);
  EXPECT_EQ(same, buf);
  auto g = buf, b = buf;
  fxu::gauss_blur_n(g, 17, 11, 3, 0.3f);
  fxu::box_blur_n(b, 17, 11, 3, 1);
  // At sigma 0.3 the Gaussian is exactly one radius-1 box blur.
  EXPECT_EQ(g, b);
  EXPECT_NE(g, buf);
}

TEST(FxUtil, BoxColumnsMatchPlainReference) {
  // Running sums against a direct mean over clamped positions.
  const std::size_t w = 7, h = 13, c = 2, r = 3;
  std::mt19937 gen(9);
  std::uniform_real_distribution<float> d(-1, 2);
  std::vector<float> buf(w * h * c);
  for (float& v : buf) v = d(gen);
  auto run = buf;
  std::vector<float> scratch;
  fxu::box_cols_n(run, w, h, c, r, scratch);
  for (std::size_t x = 0; x < w; ++x)
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t k = 0; k < c; ++k) {
        double s = 0;
        for (long i = long(y) - long(r); i <= long(y + r); ++i)
          s += buf[std::size_t(std::clamp<long>(i, 0, long(h) - 1)) * w * c + x * c + k];
        EXPECT_NEAR(run[y * w * c + x * c + k], s / double(2 * r + 1), 1e-5);
      }
}

TEST(FxUtil, UnpremulLumaAndSample) {
  float a[4] = {0.2f, 0.1f, 0.0f, 0.5f};
  fxu::unpremul_px(a, 4, true);
  // 0.2 / 0.5 = 0.4 and 0.1 / 0.5 = 0.2; alpha is kept.
  EXPECT_FLOAT_EQ(a[0], 0.4f);
  EXPECT_FLOAT_EQ(a[1], 0.2f);
  EXPECT_EQ(a[3], 0.5f);
  float b[4] = {0.2f, 0.1f, 0.0f, 0.00000005f};
  fxu::unpremul_px(b, 4, true);
  // Below some tiny alpha, colour is set to 0 instead of being divided.
  EXPECT_EQ(b[0], 0.0f);
  EXPECT_EQ(b[1], 0.0f);
  EXPECT_EQ(b[3], 0.00000005f);

  const float white[4] = {1, 1, 1, 1};
  EXPECT_NEAR(fxu::luma(3, true, white), 1.0f, 1e-6f);
  EXPECT_NEAR(fxu::luma(2, true, white), 1.0f, 1e-6f);
  const float grey[2] = {0.4f, 1.0f};
  // With this first argument, the first sample is returned as is.
  EXPECT_EQ(fxu::luma(0, true, grey), 0.4f);

  Image img = ramp({0, 0, 4, 4}, 2);
  float acc[2] = {0, 0};
  // A point far outside clamps to pixel (0, 0) = {0, 0.1}; with weighting off it is added raw.
  fxu::add_sample_premul(img, {0, 0, 4, 4}, false, acc, 2, -10.0f, -10.0f);
  EXPECT_FLOAT_EQ(acc[0], 0.0f);
  EXPECT_FLOAT_EQ(acc[1], 0.1f);
  float acc2[2] = {0, 0};
  fxu::add_sample_premul(img, {0, 0, 4, 4}, true, acc2, 2, 1.5f, 2.5f);  // pixel (1, 2), alpha 201.1
  // Weighted: colour 201 times alpha 201.1, and the alpha itself is added to the last slot.
  EXPECT_FLOAT_EQ(acc2[0], 201.1f * 201.0f);
  EXPECT_FLOAT_EQ(acc2[1], 201.1f);
  float acc3[2] = {0, 0};
  fxu::add_sample_premul(img, {0, 0, 4, 4}, false, acc3, 2, std::nanf(""), 1.0f);
  // A NaN coordinate adds nothing to the accumulator.
  EXPECT_EQ(acc3[0], 0.0f);
  auto pw = fxu::premul_window(img, {3, 0, 5, 1}, true);
  // x = 3 is inside and premultiplied (3 x 3.1, 3.1); x = 4 lies outside the image and reads
  // zeros.
  EXPECT_EQ(pw, (std::vector<float>{3.0f * 3.1f, 3.1f, 0, 0}));
}
