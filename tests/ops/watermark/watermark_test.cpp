/*
 * Checks the watermark code in two parts: an 8×8 DCT compared against a direct double-precision
 * sum, and embed/extract round trips. Embed writes a byte payload into an image in place, and
 * extract returns the payload with a confidence. The round-trip tests cover the smallest images
 * each call accepts, the eight-byte payload limit, margins beyond whole blocks, alpha, thread
 * counts and a NaN strength.
 */
#include "ops/watermark/watermark.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "base/parallel.h"
#include "ops/testing_images.h"

namespace {

using ops::RgbaFloatImage;
using testing_images::noisy;
using testing_images::same_bits;
using testing_images::solid;
namespace wm = ops::watermark;

// Views the string's characters as unsigned bytes without copying them.
std::span<const unsigned char> bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

RgbaFloatImage grey(uint32_t w, uint32_t h) { return solid(w, h, 0.5f, 0.5f, 0.5f, 1.0f); }

TEST(Dct8x8, MatchesTheOrthonormalTransformInDoubles) {
  float block[64];
  double want[64];
  const RgbaFloatImage src = noisy(8, 8, 3);
  for (int i = 0; i < 64; ++i) block[i] = src.data[size_t(i) * 4] * 255.0f;
  const double pi = std::acos(-1.0);
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          s += block[y * 8 + x] * std::cos((2 * y + 1) * v * pi / 16) * std::cos((2 * x + 1) * u * pi / 16);
      // Orthonormal scaling uses sqrt(1/8) for the zero frequency of each axis and 1/2 for the
      // others; for a flat block of 10 that gives sqrt(1/8)·sqrt(1/8)·64·10 = 80.
      want[v * 8 + u] = (v ? 0.5 : std::sqrt(0.125)) * (u ? 0.5 : std::sqrt(0.125)) * s;
    }
  }
  wm::dct8x8(block);
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(block[i], want[i], 1e-3) << i;

  // A flat block has only its DC term: 8 times the value.
  float flat[64];
  std::fill(flat, flat + 64, 10.0f);
  wm::dct8x8(flat);
  EXPECT_NEAR(flat[0], 80.0f, 1e-4);
  for (int i = 1; i < 64; ++i) EXPECT_NEAR(flat[i], 0.0f, 1e-4) << i;
}

TEST(Watermark, RoundTripOnGreyWithFullConfidence) {
  // Sizes that are not multiples of 8, such as 63×100 and 70×75, must still read back with a
  // confidence of exactly 1.
  for (auto [w, h] : {std::pair{256u, 256u}, {64u, 64u}, {63u, 100u}, {70u, 75u}}) {
    RgbaFloatImage im = grey(w, h);
    ASSERT_TRUE(wm::embed(im, bytes("hello"), 0.5f).ok()) << w << "x" << h;
    auto r = wm::extract(im);
    ASSERT_TRUE(r.ok()) << w << "x" << h;
    EXPECT_EQ(r->payload, "hello");
    EXPECT_EQ(r->confidence, 1.0f);
  }
}

TEST(Watermark, SizeLimitsInBothDirections) {
  struct Case {
    uint32_t w, h;
    std::string embed_error, extract_error;
  };
  // 63 and 60 both give 7 whole blocks a side, and 7×7 = 49 is below the 64 the payload needs;
  // widths under 8 fail earlier with their own embed message, while extract gives one message in
  // every case.
  const Case cases[] = {
      {63, 63, "watermark: image holds 49 blocks, the payload needs at least 64",
       "watermark: image is too small to carry a payload"},
      {60, 60, "watermark: image holds 49 blocks, the payload needs at least 64",
       "watermark: image is too small to carry a payload"},
      {7, 100, "watermark: image is smaller than one 8x8 block", "watermark: image is too small to carry a payload"},
      {0, 0, "watermark: image is smaller than one 8x8 block", "watermark: image is too small to carry a payload"},
  };
  for (const Case& c : cases) {
    RgbaFloatImage im = grey(c.w, c.h);
    const RgbaFloatImage before = im;
    EXPECT_EQ(wm::embed(im, bytes("hi"), 1.0f).error(), c.embed_error);
    // A refused embed leaves every pixel untouched.
    EXPECT_EQ(im.data, before.data);
    EXPECT_EQ(wm::extract(im).error(), c.extract_error);
  }
}

TEST(Watermark, PayloadIsCutToEightBytes) {
  RgbaFloatImage im = grey(128, 64);
  ASSERT_TRUE(wm::embed(im, bytes("abcdefghij"), 0.5f).ok());
  EXPECT_EQ(wm::extract(im)->payload, "abcdefgh");
  // The eighth byte opens a two-byte character: it reads back replaced.
  im = grey(128, 64);
  ASSERT_TRUE(wm::embed(im, bytes("abcdefg\xc3\xa9"), 0.5f).ok());
  EXPECT_EQ(wm::extract(im)->payload, "abcdefg\xef\xbf\xbd");
  im = grey(128, 64);
  // An empty payload still embeds and reads back as an empty string.
  ASSERT_TRUE(wm::embed(im, bytes(""), 0.5f).ok());
  EXPECT_EQ(wm::extract(im)->payload, "");
}

TEST(Watermark, MarginsAndAlphaStayAndThreadsDoNotMatter) {
  RgbaFloatImage im = noisy(69, 75, 11);
  for (size_t i = 0; i < im.pixel_count(); ++i) {
    // Maps each colour channel into [0.25, 0.5]: 0 and 1 both become 0.5, and 0.5 becomes 0.25.
    for (int c = 0; c < 3; ++c) im.data[i * 4 + c] = 0.25f + 0.5f * std::fabs(im.data[i * 4 + c] - 0.5f);
  }
  const RgbaFloatImage before = im;
  RgbaFloatImage other = im;
  ASSERT_TRUE(quiba::pool::with_threads(1, [&] { return wm::embed(im, bytes("marked"), 0.8f); }).ok());
  ASSERT_TRUE(quiba::pool::with_threads(8, [&] { return wm::embed(other, bytes("marked"), 0.8f); }).ok());
  // The same input marked with 1 and with 8 threads must give identical bits.
  EXPECT_TRUE(same_bits(im, other));
  bool changed = false;
  for (uint32_t y = 0; y < im.height; ++y) {
    for (uint32_t x = 0; x < im.width; ++x) {
      const float* p = im.px(x, y);
      const float* q = before.px(x, y);
      EXPECT_EQ(p[3], q[3]);
      // 69×75 holds whole blocks over 64×72; colour beyond that area stays as it was, and alpha
      // stays as it was everywhere.
      if (x >= 64 || y >= 72) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(p[c], q[c]) << x << "," << y;
      } else {
        changed = changed || p[0] != q[0];
      }
    }
  }
  EXPECT_TRUE(changed);
  auto one = quiba::pool::with_threads(1, [&] { return wm::extract(im); });
  auto many = quiba::pool::with_threads(8, [&] { return wm::extract(im); });
  EXPECT_EQ(one->payload, "marked");
  EXPECT_EQ(one->payload, many->payload);
  EXPECT_EQ(one->confidence, many->confidence);
}

TEST(Watermark, UnmarkedImageReadsAsNoiseAndNaNStrengthMarksNothing) {
  const RgbaFloatImage im = noisy(256, 256, 5);
  auto r = wm::extract(im);
  ASSERT_TRUE(r.ok());
  // An unmarked image still decodes, with a confidence between 0.5 and 0.8 rather than 1.
  EXPECT_GT(r->confidence, 0.5f);
  EXPECT_LT(r->confidence, 0.8f);

  RgbaFloatImage g = grey(64, 64);
  // A NaN strength is accepted and must leave no NaN in the pixels.
  ASSERT_TRUE(wm::embed(g, bytes("x"), std::nanf("")).ok());
  for (float v : g.data) EXPECT_FALSE(std::isnan(v));
}

}  // namespace
