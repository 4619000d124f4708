/*
 * Exercises pixel formats and the conversions between each colour model and RGBA. PixelFormat
 * packs an alpha flag, a sample type and a model number into one integer. to_rgba and from_rgba
 * use the model to choose grey, RGB, Lab or CMYK handling, and CMYK goes through two process-wide
 * transforms. The surface test writes CMYK pixels and checks that reading them as RGBA gives
 * exactly the transform's own output.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ornifex/color/convert.h"
#include "ornifex/color/format.h"
#include "ornifex/raster/surface.h"

using ornifex_color::PixelFormat;
using ornifex_color::SampleType;
using ornifex_raster::from_rgba;
using ornifex_raster::from_rgba_into;
using ornifex_raster::to_rgba;

namespace {
// Builds a float format, so each channel takes 4 bytes.
PixelFormat fmt(uint8_t alpha, uint8_t model) { return PixelFormat{alpha, SampleType::F32, model}; }
}  // namespace

TEST(Color, PackedFormat) {
  // One field per byte: the alpha flag in the lowest, the model in the highest. Four float
  // channels make 16 bytes per pixel, and packed() gives the same number back.
  auto f = PixelFormat::unpack(0x030201);
  EXPECT_EQ(f.has_alpha, 1);
  EXPECT_EQ(f.sample, SampleType::F32);
  EXPECT_EQ(f.model, 3);
  EXPECT_EQ(f.pixel_bytes(), 16u);
  EXPECT_EQ(f.packed(), 0x030201u);
}

TEST(Color, ToRgba) {
  const float rgba[4] = {0.2f, 0.4f, 0.6f, 0.5f};
  EXPECT_EQ(to_rgba(fmt(1, 3), rgba), (std::array<float, 4>{0.2f, 0.4f, 0.6f, 0.5f}));
  // Without alpha the fourth value is filled with 1.
  EXPECT_EQ(to_rgba(fmt(0, 3), rgba), (std::array<float, 4>{0.2f, 0.4f, 0.6f, 1.0f}));
  const float grey[1] = {0.3f};
  // Model 0 copies its single value into red, green and blue.
  EXPECT_EQ(to_rgba(fmt(0, 0), grey), (std::array<float, 4>{0.3f, 0.3f, 0.3f, 1.0f}));
}

TEST(Color, FromRgbaGreyAndCounts) {
  // Model 7 with alpha gives one colour value plus alpha; pure red maps to 0.299.
  auto g = from_rgba(fmt(1, 7), {1, 0, 0, 1});
  ASSERT_EQ(g.size(), 2u);
  EXPECT_FLOAT_EQ(g[0], 0.299f);
  EXPECT_EQ(g[1], 1.0f);
  float out[5];
  // from_rgba_into returns the number of floats written, alpha included: 4 for model 3, 2 for
  // model 0, 5 for model 4. out has room for the largest.
  EXPECT_EQ(from_rgba_into(true, 3, {0, 0, 0, 1}, out), 4u);
  EXPECT_EQ(from_rgba_into(true, 0, {0, 0, 0, 1}, out), 2u);
  EXPECT_EQ(from_rgba_into(true, 4, {0, 0, 0, 1}, out), 5u);
}

TEST(Color, LabRoundTrip) {
  auto white = from_rgba(fmt(0, 5), {1, 1, 1, 1});
  EXPECT_NEAR(white[0], 1.0f, 1e-3f);
  // L is scaled to 0..1 and a, b are offset by 128/255, so neutral white has both at about 0.502.
  EXPECT_NEAR(white[1], 128.0f / 255.0f, 1e-3f);
  EXPECT_NEAR(white[2], 128.0f / 255.0f, 1e-3f);
  auto black = from_rgba(fmt(0, 5), {0, 0, 0, 1});
  EXPECT_NEAR(black[0], 0.0f, 1e-6f);
  EXPECT_NEAR(black[1], 0.502f, 1e-3f);
  auto rgb = ornifex_color::convert::lab_to_srgb(100, 0, 0);
  for (float v : rgb) EXPECT_NEAR(v, 1.0f, 1e-3f);
  // Out of gamut: clamped before encoding.
  auto sat = ornifex_color::convert::lab_to_srgb(50, 127, -128);
  for (float v : sat) EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
  const float lab_px[3] = {white[0], white[1], white[2]};
  auto back = to_rgba(fmt(0, 5), lab_px);
  // Decoding the encoded white gives red of 1 within 2e-3, which leaves slack for the round trip
  // through Lab.
  EXPECT_NEAR(back[0], 1.0f, 2e-3f);
}

// The colour engine supplies both process-wide transforms, so CMYK pixels
// convert through the coated press profile rather than the naive formulas.
TEST(Color, CmykThroughTheBuiltInTransforms) {
  const auto* to_rgb = ornifex_color::convert::cmyk_to_srgb_transform();
  const auto* to_cmyk = ornifex_color::convert::srgb_to_cmyk_transform();
  ASSERT_NE(to_rgb, nullptr);
  ASSERT_NE(to_cmyk, nullptr);
  // A second call returns the same pointer, so one transform is built and shared.
  EXPECT_EQ(ornifex_color::convert::cmyk_to_srgb_transform(), to_rgb);  // one shared transform

  const float none[4] = {0, 0, 0, 0};
  // No ink maps to white, and white maps back to no ink within 1e-5.
  const auto white = to_rgba(fmt(0, 4), none);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(white[c], 1.0f, 1e-4f);
  EXPECT_EQ(white[3], 1.0f);
  const auto back = from_rgba(fmt(0, 4), {1, 1, 1, 1});
  ASSERT_EQ(back.size(), 4u);
  for (float v : back) EXPECT_NEAR(v, 0.0f, 1e-5f);

  // Press black is not sRGB black, and full cyan is far from the formula's (0, 1, 1).
  const float full_k[4] = {0, 0, 0, 1}, cyan[4] = {1, 0, 0, 0};
  const auto k = to_rgba(fmt(0, 4), full_k);
  for (int c = 0; c < 3; ++c) EXPECT_LT(k[c], 0.35f);
  const auto cy = to_rgba(fmt(0, 4), cyan);
  EXPECT_LT(cy[0], 0.2f);
  EXPECT_GT(cy[2], 0.8f);
  EXPECT_GT(std::fabs(cy[1] - 1.0f), 0.1f);

  // Inputs are clamped before the transform; alpha passes unchanged.
  const auto cmyka = from_rgba(fmt(1, 4), {1.5f, -0.5f, 0.5f, 0.25f});
  ASSERT_EQ(cmyka.size(), 5u);
  EXPECT_EQ(cmyka[4], 0.25f);
  const auto clamped = from_rgba(fmt(1, 4), {1.0f, 0.0f, 0.5f, 0.25f});
  // Out-of-range inputs give the same result as their clamped values.
  EXPECT_EQ(cmyka, clamped);
}

// A CMYK surface reads back through the transform, pixel by pixel.
TEST(Color, CmykSurfaceConvertsThroughTheTransform) {
  const PixelFormat f = fmt(1, 4);
  ornifex_raster::Surface s(f.packed());
  const ornifex_geom::Rect r{0, 0, 4, 2};
  std::vector<float> values;
  // Eight pixels of C, M, Y, K and alpha 1, with t stepping from 0 to 1 in sevenths.
  for (int i = 0; i < 8; ++i) {
    const float t = static_cast<float>(i) / 7.0f;
    values.insert(values.end(), {t, 1.0f - t, 0.5f * t, 0.25f * (1.0f - t), 1.0f});
  }
  s.write_region(r, values);
  const std::vector<float> px = s.read_region(r);
  const auto* t = ornifex_color::convert::cmyk_to_srgb_transform();
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 8; ++i) {
    const auto rgba = to_rgba(f, px.data() + 5 * i);
    float want[3];
    t->eval(px.data() + 5 * i, want);
    for (int c = 0; c < 3; ++c) {
      // The test uses exact equality: to_rgba must hand on the transform's result unchanged, and
      // that result stays within 0..1.
      EXPECT_EQ(rgba[c], want[c]);
      EXPECT_GE(rgba[c], 0.0f);
      EXPECT_LE(rgba[c], 1.0f);
    }
  }
}

TEST(Color, SampleDecoding) {
  const uint8_t u8[2] = {0, 255};
  // The U8 sample at index 1 is 255, which reads as 1.0.
  EXPECT_EQ(ornifex_color::read_sample(u8, SampleType::U8, 1), 1.0f);
  const uint8_t u16[2] = {0xff, 0xff};
  EXPECT_EQ(ornifex_color::read_sample(u16, SampleType::U16, 0), 1.0f);
  // Grey plus alpha in U8 decodes to two floats, one per channel.
  auto px = ornifex_color::decode_pixel(u8, PixelFormat{1, SampleType::U8, 0});
  EXPECT_EQ(px, (std::vector<float>{0.0f, 1.0f}));
}
