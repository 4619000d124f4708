// Embedding: refusals, the contrast-following amplitude, clipping, PSNR and
// independence from the thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/parallel.h"
#include "common/sanitizer_pass.h"
#include "mark_images.h"
#include "provenance/mark/mark.h"

namespace mark = provenance::mark;
using ops::RgbaFloatImage;

namespace {

RgbaFloatImage flat(uint32_t w, uint32_t h, float v) {
  RgbaFloatImage img(w, h);
  for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = i % 4 == 3 ? 0.5f : v;
  return img;
}

TEST(MarkEmbed, RefusesWrongBuffersAndSmallImagesUntouched) {
  std::vector<float> buf(300 * 255 * 4, 0.5f);
  const auto before = buf;
  const struct {
    size_t values, w, h;
    bool px;
    const char* error;
  } cases[] = {
      {300 * 255 * 4, 300, 255, false, "mark: image too small — the short side needs at least 256 px"},
      {300 * 255 * 4 + 1, 300, 255, false, "mark: buffer holds 306001 values, 300x255 RGBA needs 306000"},
      {300 * 255 * 4 - 1, 300, 255, false, "mark: buffer holds 305999 values, 300x255 RGBA needs 306000"},
      {300 * 255 * 4 - 1, 300, 255, true, "mark: buffer holds 76499 pixels, 300x255 needs 76500"},
      {300 * 255 * 4, 255, 301, true, "mark: buffer holds 76500 pixels, 255x301 needs 76755"},
  };
  for (const auto& c : cases) {
    std::span<float> s(buf.data(), c.values);
    const auto r = c.px ? mark::embed_px(s, c.w, c.h, 1, 1.0f) : mark::embed(s, c.w, c.h, 1, 1.0f);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(buf, before);
}

TEST(MarkEmbed, CellIsAHundredTwentyEighthOfTheShortSide) {
  const struct {
    uint32_t w, h;
    float cell;
  } cases[] = {{256, 300, 2.0f}, {700, 512, 4.0f}, {300, 300, 2.34375f}};
  for (const auto& c : cases) {
    RgbaFloatImage img = mark_test::photo(c.w, c.h);
    const auto r = mark::embed(img.data, c.w, c.h, 7, 0.5f);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->cell, c.cell);
    EXPECT_GT(r->psnr, 35.0f);
    EXPECT_LT(r->psnr, 70.0f);
  }
  // One surplus value: embed refuses, embed_px takes the whole pixels.
  RgbaFloatImage img = mark_test::photo(256, 256);
  img.data.push_back(0.25f);
  EXPECT_FALSE(mark::embed(img.data, 256, 256, 7, 0.5f).ok());
  ASSERT_TRUE(mark::embed_px(img.data, 256, 256, 7, 0.5f).ok());
  EXPECT_EQ(img.data.back(), 0.25f);
}

TEST(MarkEmbed, StrengthIsClampedAndZeroChangesNothing) {
  const RgbaFloatImage photo = mark_test::photo(300, 280);
  for (float s : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    RgbaFloatImage img = photo;
    const auto r = mark::embed(img.data, img.width, img.height, 99, s);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(img.data, photo.data) << s;
    EXPECT_EQ(r->psnr, std::numeric_limits<float>::infinity()) << s;
  }
  // Out-of-range values are clamped even at strength 0, and that counts.
  RgbaFloatImage over = photo;
  over.data[0] = 1.5f;
  const auto r = mark::embed(over.data, over.width, over.height, 99, 0.0f);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(over.data[0], 1.0f);
  EXPECT_TRUE(std::isfinite(r->psnr));
  // Above 2 the strength saturates; more strength, lower PSNR.
  RgbaFloatImage two = photo, five = photo, half = photo;
  const auto r2 = mark::embed(two.data, two.width, two.height, 99, 2.0f);
  const auto r5 = mark::embed(five.data, five.width, five.height, 99, 5.0f);
  const auto rh = mark::embed(half.data, half.width, half.height, 99, 0.5f);
  EXPECT_EQ(two.data, five.data);
  EXPECT_EQ(r2->psnr, r5->psnr);
  EXPECT_GT(rh->psnr, r2->psnr + 10.0f);
}

TEST(MarkEmbed, FlatAreasGetTheFaintAmplitudeAndClipAtTheEnds) {
  const struct {
    float level;
    float most_up, most_down;  // the largest change either way
  } cases[] = {
      {0.5f, 0.0045f, 0.0045f},  // 1 × 0.03 × 0.15 at the cell centres
      {1.0f, 0.0f, 0.0045f},     // white only darkens
      {0.0f, 0.0045f, 0.0f},     // black only brightens
  };
  for (const auto& c : cases) {
    const RgbaFloatImage before = flat(256, 256, c.level);
    RgbaFloatImage img = before;
    const auto r = mark::embed(img.data, 256, 256, 0xABCDEF, 1.0f);
    ASSERT_TRUE(r.ok());
    float up = 0, down = 0;
    for (size_t i = 0; i < img.data.size(); ++i) {
      if (i % 4 == 3) {
        EXPECT_EQ(img.data[i], before.data[i]);  // alpha is never touched
        continue;
      }
      up = std::max(up, img.data[i] - before.data[i]);
      down = std::max(down, before.data[i] - img.data[i]);
      if (i % 4 == 1 && c.level == 0.5f) {
        EXPECT_EQ(img.data[i] - before.data[i], img.data[i - 1] - before.data[i - 1]);
      }
    }
    EXPECT_NEAR(up, c.most_up, 2e-7f) << c.level;
    EXPECT_NEAR(down, c.most_down, 2e-7f) << c.level;
    // No change exceeds 0.0045, so the PSNR is at least 20 log10(1 / 0.0045).
    EXPECT_GE(r->psnr, 46.9f);
  }
}

TEST(MarkEmbed, TextureGetsTheStrongerAmplitude) {
  // Left half flat, right half a fine checkerboard: the mark is louder where
  // the local contrast hides it.
  RgbaFloatImage img = flat(512, 256, 0.5f);
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 256; x < 512; ++x)
      for (int c = 0; c < 3; ++c) img.px(x, y)[c] = ((x + y) % 2) ? 0.6f : 0.4f;
  const RgbaFloatImage before = img;
  ASSERT_TRUE(mark::embed(img.data, 512, 256, 5, 1.0f).ok());
  float flat_most = 0, busy_most = 0;
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 512; ++x) {
      const float d = std::fabs(img.px(x, y)[1] - before.px(x, y)[1]);
      if (x < 240) flat_most = std::max(flat_most, d);
      if (x > 272) busy_most = std::max(busy_most, d);
    }
  EXPECT_LE(flat_most, 0.0045f + 1e-6f);
  EXPECT_NEAR(busy_most, 0.03f, 1e-3f);
}

TEST(MarkEmbed, SameResultWithOneOrEightThreads) {
  const RgbaFloatImage photo = mark_test::photo(900, 700, 3);
  RgbaFloatImage one = photo, eight = photo;
  const auto r1 = quiba::pool::with_threads(1, [&] { return mark::embed(one.data, 900, 700, 42, 0.7f); });
  const auto r8 = quiba::pool::with_threads(8, [&] { return mark::embed(eight.data, 900, 700, 42, 0.7f); });
  ASSERT_TRUE(r1.ok() && r8.ok());
  EXPECT_EQ(one.data, eight.data);
  EXPECT_EQ(r1->psnr, r8->psnr);
}

}  // namespace

namespace {

RgbaFloatImage png8(const RgbaFloatImage& in) {
  const auto bytes = ops::io::encode_image(in, ops::io::OutFormat::Png, {}, nullptr);
  EXPECT_TRUE(bytes.ok()) << bytes.error;
  return *ops::io::read_image_from_bytes(bytes.bytes);
}

// A mark is made only where the saved 8-bit file carries it. Black and fully
// transparent images take the unchecked mark with a fine PSNR, but the
// rounding to bytes wipes it out: those, and a strength of 0, are refused
// with the pixels as they were. On a photo the checked mark is exactly
// embed_px's, and it reads back from the 8-bit PNG.
TEST(CheckedMark, RefusesWhatAnEightBitFileLosesAndMarksTheRest) {
  // Big enough to take a mark; in the sanitizer pass just so.
  const bool small = quiba_test::sanitizer_pass();
  const uint32_t w = small ? 260 : 320, h = small ? 256 : 300;
  RgbaFloatImage black = flat(w, h, 0.0f);
  for (size_t i = 3; i < black.data.size(); i += 4) black.data[i] = 1.0f;
  const RgbaFloatImage transparent(w, h);  // every channel 0
  const struct {
    const char* name;
    RgbaFloatImage img;
    float strength;
  } refused[] = {{"black", black, 0.5f}, {"transparent", transparent, 0.5f},
                 {"photo at strength 0", mark_test::photo(w, h, 2), 0.0f}};
  for (const auto& c : refused) {
    const auto r = mark::CheckedMark::prepare(c.img.data, c.img.width, c.img.height, 77, c.strength);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), mark::kWouldNotLast) << c.name;
  }
  // Unchecked, black takes the mark and loses it on saving.
  RgbaFloatImage unchecked = black;
  ASSERT_TRUE(mark::embed(unchecked.data, w, h, 77, 0.5f).ok());
  EXPECT_FALSE(mark::detect(png8(unchecked).data, w, h)->id.has_value());

  // Wider than the detection's plane.
  const RgbaFloatImage photo = small ? mark_test::photo(1100, 300, 3) : mark_test::photo(1200, 400, 3);
  const auto checked = mark::CheckedMark::prepare(photo.data, photo.width, photo.height, 77, 0.5f);
  ASSERT_TRUE(checked.ok()) << checked.error();
  RgbaFloatImage a = photo, b = photo;
  const mark::Embedding ea = checked->apply(a.data);
  const auto eb = mark::embed(b.data, b.width, b.height, 77, 0.5f);
  ASSERT_TRUE(eb.ok());
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(ea.psnr, eb->psnr);
  EXPECT_EQ(ea.cell, eb->cell);
  EXPECT_EQ(mark::detect(png8(a).data, a.width, a.height)->id, 77u);
}

}  // namespace
