// The filtered and nearest resize, checked against a plain reference of the
// same tent filter and against the properties scripts rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "ops/geometry/geometry.h"
#include "ops/testing_images.h"

namespace {

using ops::RgbaFloatImage;
using ops::geometry::ResizeMode;
namespace g = ops::geometry;

// Runs g::resize and records a test failure when it returns an error; the empty image it then
// hands back makes the caller's comparisons fail instead of reading a missing value.
RgbaFloatImage resized(const RgbaFloatImage& src, uint64_t w, uint64_t h, ResizeMode mode = ResizeMode::Bilinear) {
  auto r = g::resize(src, w, h, mode);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : RgbaFloatImage();
}

// The filter written out the long way: a premultiplied copy, explicit tap
// lists per output index, two passes.
struct RefTaps {
  // Source indices whose tent weight is positive, in increasing order.
  std::vector<uint64_t> idx;
  // Weights matching idx one for one; after ref_taps finishes they are divided by their sum, so
  // they add up to about 1.
  std::vector<float> w;
};

// Builds the taps for n source samples and m outputs. sc is the scale; s = min(sc, 1), so when
// shrinking the tent widens to a radius of R = 1/s source pixels, and when enlarging it stays at
// radius 1. Output i is centred at (i + 0.5) / sc in source coordinates. Example, n = 4 and m = 2:
// sc = 0.5, R = 2, and output 0 has c = 1 and window 0..2, with weights 0.75, 0.75 and 0.25 that
// become 3/7, 3/7 and 1/7.
std::vector<RefTaps> ref_taps(uint64_t n, uint64_t m) {
  const float sc = float(m) / float(n);
  const float s = std::min(sc, 1.0f), R = 1.0f / s;
  std::vector<RefTaps> out(m);
  for (uint64_t i = 0; i < m; ++i) {
    const float c = (float(i) + 0.5f) / sc;
    const uint64_t start = uint64_t(std::max(std::floor(c - R), 0.0f));
    uint64_t end = std::min(uint64_t(std::ceil(c + R)), n);
    // The window always holds at least one index, so a collapsed window still yields a candidate,
    // and it never runs past n.
    end = std::min(std::max(end, start + 1), n);
    float sum = 0;
    for (uint64_t j = start; j < end; ++j) {
      const float w = 1.0f - std::fabs(s * (float(j) + 0.5f - c));
      // A tap at the window edge can have zero or negative weight. For example, with n = 2 and m =
      // 4, output 0 has c = 0.25 and index 1 scores -0.25, so that tap is skipped.
      if (w > 0) {
        out[i].idx.push_back(j);
        out[i].w.push_back(w);
        sum += w;
      }
    }
    // If no tap has positive weight, the output takes the source pixel under its centre, capped at
    // n - 1, with weight 1.
    if (out[i].idx.empty()) {
      out[i].idx.push_back(std::min(n - 1, uint64_t(c)));
      out[i].w.push_back(1);
      sum = 1;
    }
    for (float& w : out[i].w) w /= sum;
  }
  return out;
}

// Premultiplies the colour by alpha, filters the rows into mid (W2 by the source height), filters
// the columns into out, then divides by alpha and clamps. This is the sequence the bit-for-bit
// test holds g::resize to.
RgbaFloatImage reference_resize(const RgbaFloatImage& src, uint32_t W2, uint32_t H2) {
  // Only RGB is premultiplied below; the alpha in pre stays that of src.
  RgbaFloatImage pre = src;
  for (size_t i = 0; i < pre.pixel_count(); ++i)
    for (int k = 0; k < 3; ++k) pre.data[i * 4 + k] = src.data[i * 4 + k] * src.data[i * 4 + 3];
  const auto ht = ref_taps(src.width, W2), vt = ref_taps(src.height, H2);
  RgbaFloatImage mid(W2, src.height), out(W2, H2);
  for (uint32_t y = 0; y < src.height; ++y)
    for (uint32_t i = 0; i < W2; ++i) {
      float acc[4] = {0, 0, 0, 0}, S = 0;
      for (size_t k = 0; k < ht[i].idx.size(); ++k) {
        for (int c = 0; c < 4; ++c) acc[c] += ht[i].w[k] * pre.px(uint32_t(ht[i].idx[k]), y)[c];
        S += ht[i].w[k];
      }
      // The tap weights already sum to about 1. The pass still divides by their float sum, and a
      // sum at or below 1e-12 gives zero rather than a huge factor.
      const float f = S > 1e-12f ? 1.0f / S : 0.0f;
      for (int c = 0; c < 4; ++c) mid.px(i, y)[c] = acc[c] * f;
    }
  for (uint32_t j = 0; j < H2; ++j)
    for (uint32_t x = 0; x < W2; ++x) {
      float acc[4] = {0, 0, 0, 0}, S = 0;
      for (size_t k = 0; k < vt[j].idx.size(); ++k) {
        for (int c = 0; c < 4; ++c) acc[c] += vt[j].w[k] * mid.px(x, uint32_t(vt[j].idx[k]))[c];
        S += vt[j].w[k];
      }
      const float f = S > 1e-12f ? 1.0f / S : 0.0f;
      // Alpha is clamped first, so the colour is divided by the clamped value. At or below 1e-6
      // the colour becomes 0 instead of dividing by almost nothing.
      const float a = std::clamp(f * acc[3], 0.0f, 1.0f);
      const float inv = a > 1e-6f ? 1.0f / a : 0.0f;
      // Dividing the premultiplied colour by alpha means fully transparent taps add no colour, and
      // a half-covered edge keeps its hue rather than darkening.
      for (int c = 0; c < 3; ++c) out.px(x, j)[c] = std::clamp(f * acc[c] * inv, 0.0f, 1.0f);
      out.px(x, j)[3] = a;
    }
  return out;
}

TEST(Resize, MatchesTheReferenceFilterBitForBit) {
  const RgbaFloatImage src = testing_images::noisy(37, 23, 5);
  // The sizes cover shrinking, the unchanged size, doubling, a single pixel, and one axis
  // shrinking while the other grows.
  const uint32_t sizes[][2] = {{9, 6}, {37, 23}, {74, 46}, {100, 7}, {1, 1}, {5, 40}, {36, 24}};
  for (const auto& s : sizes) {
    EXPECT_TRUE(testing_images::same_bits(resized(src, s[0], s[1]), reference_resize(src, s[0], s[1])))
        << s[0] << "x" << s[1];
  }
}

// A 64 to 16 shrink puts each output centre at 4i + 2, between two source pixels. The tent
// therefore weights pairs at distances 0.5, 1.5, 2.5 and 3.5 on either side, and each pair holds
// one black and one white pixel. The outermost outputs are skipped because their windows are cut
// at the image edge and lose that balance.
TEST(Resize, CheckerboardShrunkByFourIsEvenGrey) {
  RgbaFloatImage board(64, 64);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      const float v = float((x + y) % 2);
      float* p = board.px(x, y);
      p[0] = p[1] = p[2] = v;
      p[3] = 1;
    }
  const RgbaFloatImage out = resized(board, 16, 16);
  for (uint32_t y = 1; y < 15; ++y)
    for (uint32_t x = 1; x < 15; ++x) EXPECT_NEAR(out.px(x, y)[0], 0.5f, 1e-6f) << x << "," << y;
}

// At the same size the radius is 1 and c = i + 0.5, so only the pixel's own tap has positive
// weight. What is left to check is the premultiply, unpremultiply and clamp round trip, with zero
// alpha at (2, 2) giving black.
TEST(Resize, SameSizeUnpremultipliesAndClamps) {
  RgbaFloatImage src = testing_images::noisy(6, 5, 9);
  src.px(2, 2)[3] = 0.0f;
  const RgbaFloatImage out = resized(src, 6, 5);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 6; ++x) {
      const float* s = src.px(x, y);
      const float* o = out.px(x, y);
      EXPECT_EQ(o[3], std::clamp(s[3], 0.0f, 1.0f));
      for (int k = 0; k < 3; ++k) {
        if (s[3] <= 1e-6f) EXPECT_EQ(o[k], 0.0f);
        else EXPECT_NEAR(o[k], std::clamp(s[k], 0.0f, 1.0f), 1e-5f);
      }
    }
}

TEST(Resize, EnlargingInterpolatesBetweenCentresAndRepeatsTheEdges) {
  RgbaFloatImage src(2, 1);
  const float left[4] = {0, 0, 0, 1}, right[4] = {1, 1, 1, 1};
  std::copy(left, left + 4, src.px(0, 0));
  std::copy(right, right + 4, src.px(1, 0));
  const RgbaFloatImage out = resized(src, 4, 1);
  const float expect[4] = {0, 0.25f, 0.75f, 1};
  for (uint32_t x = 0; x < 4; ++x) EXPECT_NEAR(out.px(x, 0)[0], expect[x], 1e-6f) << x;
}

TEST(Resize, SoftTransparentEdgeKeepsItsColour) {
  // Opaque red beside transparent black: the shrunk edge is red, half opaque,
  // not darkened.
  RgbaFloatImage src = testing_images::solid(8, 4, 1, 0, 0, 1);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 4; x < 8; ++x) std::fill(src.px(x, y), src.px(x, y) + 4, 0.0f);
  const RgbaFloatImage out = resized(src, 2, 1);
  for (uint32_t x = 0; x < 2; ++x) {
    // Red stays at 1 in both outputs: premultiplied red divided by the averaged alpha gives 1
    // whatever share of the footprint is transparent.
    EXPECT_FLOAT_EQ(out.px(x, 0)[0], 1.0f) << x;
    EXPECT_FLOAT_EQ(out.px(x, 0)[1], 0.0f) << x;
  }
  EXPECT_GT(out.px(1, 0)[3], 0.0f);
  EXPECT_LT(out.px(1, 0)[3], 1.0f);
}

TEST(Resize, NearestKeepsHardEdgesAndPicksRoundedSources) {
  const RgbaFloatImage src = testing_images::noisy(4, 3, 2);
  const RgbaFloatImage out = resized(src, 7, 5, ResizeMode::Nearest);
  // step (4-1)/(7-1) = 0.5 across, (3-1)/(5-1) = 0.5 down; halves round up.
  const uint32_t col[7] = {0, 1, 1, 2, 2, 3, 3}, row[5] = {0, 1, 1, 2, 2};
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 7; ++x)
      for (int k = 0; k < 4; ++k) ASSERT_EQ(out.px(x, y)[k], src.px(col[x], row[y])[k]) << x << "," << y;
  // A nearest resize to the source's own size returns identical bits.
  EXPECT_TRUE(testing_images::same_bits(resized(src, 4, 3, ResizeMode::Nearest), src));
  // 2 -> 7 columns: column 3 sits exactly half-way and rounds up.
  const RgbaFloatImage two = testing_images::noisy(2, 1, 8);
  const RgbaFloatImage seven = resized(two, 7, 1, ResizeMode::Nearest);
  EXPECT_EQ(seven.px(2, 0)[0], two.px(0, 0)[0]);
  EXPECT_EQ(seven.px(3, 0)[0], two.px(1, 0)[0]);
}

TEST(Resize, BicubicIsTheFilteredMode) {
  const RgbaFloatImage src = testing_images::noisy(20, 11, 4);
  // Bicubic is compared against the default Bilinear mode and must give identical bits.
  EXPECT_TRUE(testing_images::same_bits(resized(src, 7, 30, ResizeMode::Bicubic), resized(src, 7, 30)));
}

// Sizes arrive as uint64_t. A value cast from a negative int64_t is reported with its sign, and
// width times height above 268435456 is refused in both modes.
TEST(Resize, RefusesWhatNoImageCanHold) {
  const RgbaFloatImage src = testing_images::noisy(4, 4, 1);
  struct Case {
    RgbaFloatImage image;
    uint64_t w, h;
    ResizeMode mode;
    std::string message;
  } cases[] = {
      {src, 0, 4, ResizeMode::Bilinear, "resize: zero-sized image"},
      {src, 4, 0, ResizeMode::Bicubic, "resize: zero-sized image"},
      {RgbaFloatImage(0, 3), 4, 4, ResizeMode::Bilinear, "resize: zero-sized image"},
      {RgbaFloatImage(0, 3), 4, 4, ResizeMode::Nearest, "resize: zero-sized image"},
      {src, uint64_t(int64_t(-1)), 4, ResizeMode::Bilinear, "resize: negative size -1x4"},
      {src, 4, uint64_t(int64_t(-7)), ResizeMode::Nearest, "resize: negative size 4x-7"},
      {src, 2000000, 2000000, ResizeMode::Bilinear,
       "resize: output size 2000000x2000000 exceeds the limit of 268435456 pixels"},
      {src, 20000, 20000, ResizeMode::Nearest, "resize: output size 20000x20000 exceeds the limit of 268435456 pixels"},
  };
  for (const Case& c : cases) {
    auto r = g::resize(c.image, c.w, c.h, c.mode);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
  // The nearest mode to an empty target is an empty image, not a failure.
  auto empty = g::resize(src, 0, 3, ResizeMode::Nearest);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->width, 0u);
}

}  // namespace
