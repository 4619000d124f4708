// Pad with its border modes, autocrop, the mirrors and the sampling routines.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "ops/geometry/geometry.h"
#include "ops/geometry/sampling.h"
#include "ops/testing_images.h"

namespace {

using ops::RgbaFloatImage;
namespace g = ops::geometry;

// A 3 x 2 image whose red channel numbers the pixels 1..6.
RgbaFloatImage numbered() {
  // Pixels are stored row by row, so red reads 1 2 3 on row 0 and 4 5 6 on row 1. Green and blue
  // stay 0, and alpha is 1.
  RgbaFloatImage img(3, 2);
  for (uint32_t i = 0; i < 6; ++i) {
    img.data[i * 4] = float(i + 1);
    img.data[i * 4 + 3] = 1;
  }
  return img;
}

// Writes each row's red values as integer digits and joins the rows with '|', so numbered() gives
// "123|456".
std::string red_rows(const RgbaFloatImage& img) {
  std::string s;
  for (uint32_t y = 0; y < img.height; ++y) {
    if (y) s += '|';
    for (uint32_t x = 0; x < img.width; ++x) s += std::to_string(int(img.px(x, y)[0]));
  }
  return s;
}

TEST(Pad, BorderModesFillAsTheirNamesSay) {
  struct Case {
    uint32_t mode;
    const char* rows;
  } cases[] = {
      // top 1, bottom 1, left 2, right 3; fill colour red 9
      {0, "99999999|99123999|99456999|99999999"},
      {1, "21123321|21123321|54456654|54456654"},  // mirrored, edge repeated
      {2, "56456456|23123123|56456456|23123123"},  // repeated
      {3, "11123333|11123333|44456666|44456666"},  // edge pixel repeated
      {7, "99999999|99123999|99456999|99999999"},  // unknown: the colour
  };
  // The output is 2+3+3 = 8 wide and 1+2+1 = 4 high. In mode 1, column -1 reads column 0 and
  // column -2 reads column 1, so each row starts "21". Past the right edge, column 3 reads column
  // 2, which gives the trailing "321".
  for (const Case& c : cases) {
    auto r = g::pad(numbered(), 1, 1, 2, 3, c.mode, {9, 0, 0, 1});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->width, 8u);
    EXPECT_EQ(r->height, 4u);
    EXPECT_EQ(red_rows(*r), c.rows) << "mode " << c.mode;
  }
  // Wider than the image itself: the pattern keeps going.
  auto wide = g::pad(numbered(), 0, 0, 5, 0, 1, {9, 0, 0, 1});
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(red_rows(*wide), "23321123|56654456");
  // An empty image has nothing to copy: the colour fills.
  auto from_empty = g::pad(RgbaFloatImage(0, 2), 0, 0, 1, 1, 2, {9, 0, 0, 1});
  ASSERT_TRUE(from_empty.ok());
  EXPECT_EQ(red_rows(*from_empty), "99|99");
}

TEST(Pad, ChecksColourAndAmounts) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::array<float, 4> colour;
    uint64_t top, left;
    const char* message;
  } cases[] = {
      {{0, 0, 0, nan}, 1, 1, "pad: fill colour component a is NaN — expected a finite value in [0,1]"},
      {{0, -inf, 0, 1}, 1, 1, "pad: fill colour component g is -inf — expected a finite value in [0,1]"},
      {{0, 0, 0, 1}, uint64_t(int64_t(-2)), 1, "pad: negative amount (top -2, bottom 0, left 1, right 0)"},
      {{0, 0, 0, 1}, 1, 2000000, "pad: output size 2000003x3 exceeds the limit of 268435456 pixels"},
  };
  // The amounts are passed unsigned, yet the message shows the unsigned form of -2 as -2, so pad
  // reads them as signed.
  for (const Case& c : cases) {
    auto r = g::pad(numbered(), c.top, 0, c.left, 0, 0, c.colour);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
  // A finite component above 1 is not refused: red 2 is written unchanged into the top border row.
  auto out_of_range = g::pad(numbered(), 1, 0, 0, 0, 0, {2, 0, 0, 1});
  ASSERT_TRUE(out_of_range.ok());
  EXPECT_EQ(out_of_range->px(0, 0)[0], 2.0f);
}

TEST(Autocrop, TrimsBackgroundAndClipsThePadding) {
  RgbaFloatImage img(10, 8);  // transparent
  // This fills an opaque white 5 x 3 block at x 2..6, y 3..5 on a transparent image. With padding
  // 1 the crop is 7 x 5. With padding 100 the crop is clipped at the edges, so the whole image
  // comes back bit for bit.
  for (uint32_t y = 3; y <= 5; ++y)
    for (uint32_t x = 2; x <= 6; ++x) std::fill(img.px(x, y), img.px(x, y) + 4, 1.0f);
  const g::AutocropBackground transparent{};
  auto box = g::autocrop_bbox(img, transparent, 0.001f);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->x, 2u);
  EXPECT_EQ(box->y, 3u);
  EXPECT_EQ(box->w, 5u);
  EXPECT_EQ(box->h, 3u);
  const RgbaFloatImage padded = g::autocrop(img, transparent, 1, 0.001f).value();
  EXPECT_EQ(padded.width, 7u);
  EXPECT_EQ(padded.height, 5u);
  const RgbaFloatImage clipped = g::autocrop(img, transparent, 100, 0.001f).value();
  EXPECT_TRUE(testing_images::same_bits(clipped, img));
  // A white background with the same block in red.
  RgbaFloatImage white = testing_images::solid(10, 8, 1, 1, 1, 1);
  // Zeroing green turns the block red. With tolerance 0.05 against a white background it is
  // trimmed to the same 5 x 3.
  for (uint32_t y = 3; y <= 5; ++y)
    for (uint32_t x = 2; x <= 6; ++x) white.px(x, y)[1] = 0;
  const RgbaFloatImage trimmed = g::autocrop(white, {std::array<float, 3>{1, 1, 1}}, 0, 0.05f).value();
  EXPECT_EQ(trimmed.width, 5u);
  EXPECT_EQ(trimmed.height, 3u);
  // All background: an unchanged copy.
  EXPECT_TRUE(testing_images::same_bits(g::autocrop(RgbaFloatImage(4, 4), transparent, 0, 0.001f).value(), RgbaFloatImage(4, 4)));
  // Unlike the all-background image, which comes back as a copy, a zero-width image gives no box
  // at all.
  EXPECT_FALSE(g::autocrop_bbox(RgbaFloatImage(0, 4), transparent, 0.001f).has_value());
}

TEST(Mirror, FlipsRowsAndColumns) {
  RgbaFloatImage img = numbered();
  // The horizontal flip reverses each row of "123|456", and the vertical flip then swaps the rows.
  // A one-column image is left as it was.
  g::flip_h(img);
  EXPECT_EQ(red_rows(img), "321|654");
  g::flip_v(img);
  EXPECT_EQ(red_rows(img), "654|321");
  RgbaFloatImage thin = testing_images::noisy(1, 3, 1);
  const RgbaFloatImage before = thin;
  g::flip_h(thin);
  EXPECT_TRUE(testing_images::same_bits(thin, before));
}

TEST(Sampling, BorderRulesAndTransparentNeighbours) {
  RgbaFloatImage img(2, 1);
  const float red[4] = {1, 0, 0, 1};
  std::copy(red, red + 4, img.px(0, 0));  // pixel 1 is transparent black
  // Halfway between opaque red and transparent black, alpha halves but red stays 1. The colour is
  // weighted by alpha, so the transparent neighbour does not darken it.
  const g::Rgba half = g::sample_bilinear_border(img, true, 0.5f, 0.0f);
  EXPECT_FLOAT_EQ(half[0], 1.0f);
  EXPECT_FLOAT_EQ(half[1], 0.0f);
  EXPECT_FLOAT_EQ(half[3], 0.5f);
  // Outside: transparent with the transparent rule, the edge pixel otherwise.
  EXPECT_EQ(g::texel_border(img, -3, 0, true), (g::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(g::texel_border(img, -3, 5, false), (g::Rgba{1, 0, 0, 1}));
  const RgbaFloatImage big = testing_images::solid(4, 3, 0.5f, 0.5f, 0.5f, 1);
  // On this 4 x 3 image, x 3.0 (the last column) and y 2.0 (the last row) give transparent black,
  // as NaN does, while (2.5, 1.5) gives the grey.
  EXPECT_EQ(g::bilinear_interpolate(big, 3.0f, 1.0f), (g::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(g::bilinear_interpolate(big, 1.0f, 2.0f), (g::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(g::bilinear_interpolate(big, NAN, 1.0f), (g::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(g::bilinear_interpolate(big, 2.5f, 1.5f), (g::Rgba{0.5f, 0.5f, 0.5f, 1}));
  // Positions far outside (beyond any integer range) stay outside.
  EXPECT_EQ(g::bilinear_interpolate(big, 3e38f, 1.0f), (g::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(g::sample_bilinear_border(big, true, 3e38f, -3e38f), (g::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(g::sample_bilinear_border(big, false, 3e38f, -3e38f), (g::Rgba{0.5f, 0.5f, 0.5f, 1}));
}

}  // namespace
