// Radial Blur: the prepared plan and the direct form give the same bits, the
// quality caps, and what the blur does to uniform, edge and clear pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ornifex/algo/blur/radial.h"
#include "tile_harness.h"

using namespace ornifex_algo;
using blur::radial::Plan;
using ornifex_raster::Interrupt;
using ornifex_test::same_bits;

namespace {

const Interrupt& none() { return ornifex_raster::interrupt::constant(); }

Image radial_random_tile(const Rect& r, std::size_t c, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  Image img;
  img.rect = r;
  img.channels = c;
  const std::size_t n = std::size_t(r.width()) * r.height() * c;
  img.data.reserve(n);
  for (std::size_t i = 0; i < n; ++i) img.data.push_back(u(gen));
  return img;
}

Image uniform_tile(const Rect& r, std::vector<float> px) {
  Image img;
  img.rect = r;
  img.channels = px.size();
  const std::size_t n = std::size_t(r.width()) * r.height();
  img.data.reserve(n * px.size());
  for (std::size_t i = 0; i < n; ++i)
    for (float v : px) img.data.push_back(v);
  return img;
}

// The same bits, or NaN on both sides: which NaN an operation on two NaNs
// gives depends on the order of its operands, which is the compiler's choice.
bool same_bits_or_nan(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (!same_bits({a[i]}, {b[i]})) return false;
  }
  return true;
}

}  // namespace

TEST(RadialBlur, PlanAndDirectFormGiveTheSameBits) {
  const Rect ref{-5, 3, 75, 63};
  const struct {
    bool zoom;
    uint8_t quality;
    float amount, cx, cy;
    std::size_t channels;
    uint8_t alpha;
  } cases[] = {
      {false, 1, 10.0f, 0.5f, 0.5f, 4, 1}, {true, 1, 10.0f, 0.5f, 0.5f, 4, 1},
      {false, 0, 100.0f, 0.2f, 0.7f, 3, 0}, {true, 0, 100.0f, 1.5f, -0.2f, 3, 0},
      {false, 2, 40.0f, 0.5f, 0.5f, 1, 1},  {true, 2, 1.0f, 0.0f, 0.0f, 2, 1},
      {false, 1, 60.0f, 0.3f, 0.4f, 7, 1},  {true, 1, 250.0f, 0.5f, 0.5f, 4, 1},  // clamped to 100
  };
  for (const auto& k : cases) {
    const Image tile = radial_random_tile(ref, k.channels, 11);
    const TileContext ctx{ref, 3, k.alpha};
    // The plan is made for the whole area; each part of it must match.
    auto plan = Plan::for_area(ref, k.zoom, k.quality, ref, none(), k.amount, k.cx, k.cy);
    ASSERT_TRUE(plan);
    for (const Rect out : {ref, Rect{10, 20, 37, 41}}) {
      auto planned = Plan::filter(*plan, tile, out, ctx, none());
      ASSERT_TRUE(planned);
      const auto direct = blur::radial::direct(tile, out, ctx, k.zoom, k.quality, k.amount, k.cx, k.cy);
      EXPECT_TRUE(same_bits(*planned, direct)) << k.zoom << " " << int(k.quality) << " " << k.amount << " "
                                               << k.channels;
    }
  }
}

// The samplers that each channel count has of its own take the same bits as
// the direct form also where samples leave the tile, land on odd values
// (negative, -0, infinite, NaN), or lie too far out for their fast path.
TEST(RadialBlur, FixedSamplersMatchTheDirectFormAtEdgesAndOnOddValues) {
  const Rect ref{-20, 7, 100, 87};
  // The tile holds only part of the reference rectangle, so arcs leave it.
  const Rect part{0, 20, 70, 80};
  const float odd[] = {-0.0f, -3.5f, INFINITY, -INFINITY, std::nanf(""), 1e30f, 0.0f};
  for (std::size_t c = 1; c <= 6; ++c) {
    Image tile = radial_random_tile(part, c, uint32_t(40 + c));
    std::mt19937 gen{uint32_t(c)};
    for (std::size_t i = 0; i < tile.data.size(); i += 97) tile.data[i] = odd[gen() % std::size(odd)];
    for (const uint8_t alpha : {uint8_t{0}, uint8_t{1}}) {
      const TileContext ctx{ref, 3, alpha};
      const struct {
        bool zoom;
        float amount, cx, cy;
      } looks[] = {{false, 35.0f, 0.4f, 0.6f}, {true, 60.0f, 0.7f, 0.2f}, {false, 100.0f, -0.5f, 1.3f},
                   // A centre far outside puts samples beyond the fast range.
                   {false, 5.0f, 4.0e7f, 0.5f}, {true, 100.0f, 3.0e7f, -2.0e7f}};
      for (const auto& k : looks) {
        auto plan = Plan::for_area(ref, k.zoom, 0, ref, none(), k.amount, k.cx, k.cy);
        ASSERT_TRUE(plan);
        for (const Rect out : {part, Rect{-20, 7, 100, 87}, Rect{33, 41, 34, 42}}) {
          auto planned = Plan::filter(*plan, tile, out, ctx, none());
          ASSERT_TRUE(planned);
          const auto direct = blur::radial::direct(tile, out, ctx, k.zoom, 0, k.amount, k.cx, k.cy);
          EXPECT_TRUE(same_bits_or_nan(*planned, direct))
              << c << " channels, alpha " << int(alpha) << ", zoom " << k.zoom << ", amount " << k.amount;
        }
      }
    }
  }
  // A tile without pixels gives transparent black.
  Image empty;
  empty.rect = Rect{10, 10, 10, 40};
  empty.channels = 4;
  auto plan = Plan::for_area(ref, false, 1, ref, none(), 30.0f, 0.5f, 0.5f);
  ASSERT_TRUE(plan);
  const auto planned = Plan::filter(*plan, empty, Rect{0, 20, 30, 30}, {ref, 3, 1}, none());
  ASSERT_TRUE(planned);
  EXPECT_EQ(*planned, std::vector<float>(30 * 10 * 4, 0.0f));
}

TEST(RadialBlur, QualityCapsTheStepsAndTheFarthestCornerBoundsThem) {
  const Rect big{0, 0, 4000, 3000};
  const struct {
    Rect area;
    bool zoom;
    uint8_t quality;
    float amount;
    uint64_t cap;
  } cases[] = {
      {big, false, 0, 100.0f, 64},    // draft: 65 samples at most
      {big, false, 1, 100.0f, 256},   // good: 257
      {big, false, 2, 100.0f, 4096},  // best: 4097
      // Spin amount 1, the farthest corner 2500 px away: ceil(43.6) steps.
      {big, false, 2, 1.0f, 44},
      // Zoom amount 100 reaches r = 0.5: ceil(0.5 x 2500).
      {big, true, 2, 100.0f, 1250},
      // An area of one pixel at the centre still takes one step.
      {Rect{2000, 1500, 2001, 1501}, true, 2, 100.0f, 1},
  };
  for (const auto& k : cases) {
    auto plan = Plan::for_area(big, k.zoom, k.quality, k.area, none(), k.amount, 0.5f, 0.5f);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->cap, k.cap) << int(k.quality) << " " << k.amount;
    EXPECT_EQ(plan->offsets.size(), k.cap * (k.cap + 3) / 2);
    EXPECT_TRUE(plan->ready);
  }
}

TEST(RadialBlur, RefusesNonFiniteInputAndCancellation) {
  const Rect r{0, 0, 16, 16};
  const float nan = std::nanf("");
  EXPECT_FALSE(Plan::for_area(r, false, 1, r, none(), nan, 0.5f, 0.5f));
  EXPECT_FALSE(Plan::for_area(r, false, 1, r, none(), 10.0f, INFINITY, 0.5f));
  EXPECT_FALSE(Plan::for_area(r, false, 1, r, none(), 10.0f, 0.5f, nan));
  Interrupt stop;
  stop.cancelled_cb = [] { return true; };
  EXPECT_FALSE(Plan::for_area(r, false, 1, r, stop, 10.0f, 0.5f, 0.5f));
  auto plan = Plan::for_area(r, false, 1, r, none(), 10.0f, 0.5f, 0.5f);
  ASSERT_TRUE(plan);
  const Image tile = radial_random_tile(r, 4, 3);
  EXPECT_FALSE(Plan::filter(*plan, tile, r, {r, 3, 1}, stop));
  Plan unready = *plan;
  unready.ready = false;
  EXPECT_FALSE(Plan::filter(unready, tile, r, {r, 3, 1}, none()));
  Image short_tile = tile;
  short_tile.data.pop_back();
  EXPECT_FALSE(Plan::filter(*plan, short_tile, r, {r, 3, 1}, none()));
}

TEST(RadialBlur, UniformEdgesAndClearPixels) {
  const Rect r{0, 0, 40, 30};
  const TileContext ctx{r, 3, 1};
  const Image grey = uniform_tile(r, {0.25f, 0.5f, 0.75f, 1.0f});
  // Zoom with the centre inside: every sample stays inside, so a uniform
  // image stays uniform.
  const auto zoomed = blur::radial::direct(grey, r, ctx, true, 1, 100.0f, 0.5f, 0.5f);
  for (std::size_t i = 0; i < zoomed.size(); ++i) EXPECT_NEAR(zoomed[i], grey.data[i], 1e-6f) << i;
  // Spin near the corners leaves the image: alpha drops there, the colour is
  // restored by the division, and the centre keeps everything.
  const auto spun = blur::radial::direct(grey, r, ctx, false, 1, 100.0f, 0.5f, 0.5f);
  const float* corner = spun.data();
  EXPECT_LT(corner[3], 0.99f);
  EXPECT_GT(corner[3], 0.0f);
  EXPECT_NEAR(corner[0], 0.25f, 1e-5f);
  EXPECT_NEAR(corner[2], 0.75f, 1e-5f);
  const float* mid = spun.data() + (15 * 40 + 20) * 4;
  EXPECT_NEAR(mid[3], 1.0f, 1e-6f);
  // Fully clear pixels average to alpha 0 and their colour becomes 0.
  const Image clear = uniform_tile(r, {0.4f, 0.6f, 0.8f, 0.0f});
  for (const float v : blur::radial::direct(clear, r, ctx, false, 1, 30.0f, 0.5f, 0.5f)) EXPECT_EQ(v, 0.0f);
  // One channel is averaged as it is, even with the alpha flag.
  const Image one = uniform_tile(r, {0.5f});
  const auto single = blur::radial::direct(one, r, ctx, true, 1, 50.0f, 0.5f, 0.5f);
  for (const float v : single) EXPECT_NEAR(v, 0.5f, 1e-6f);
}

TEST(RadialBlur, SpinAmountOneAveragesThreeSamplesAtOneHundredPixels) {
  // A single row through the centre; the pixel 100 px to its right takes
  // n = ceil(1.745) = 2 steps: rotations of -0.5, 0 and +0.5 degrees, which
  // move it by about 0.87 px up and down, off this row into nothing.
  const Rect r{0, -50, 301, 51};
  const TileContext ctx{r, 3, 0};
  Image img = uniform_tile(r, {0.0f});
  // Only row y = 0 is lit.
  for (int x = 0; x < 301; ++x) img.data[std::size_t(50 * 301 + x)] = 1.0f;
  // Centre at (150.5, 0.5): the centre of pixel (150, 0).
  const float cx = 150.5f / 301.0f, cy = (0.5f + 50.0f) / 101.0f;
  const auto out = blur::radial::direct(img, Rect{250, 0, 251, 1}, ctx, false, 1, 1.0f, cx, cy);
  ASSERT_EQ(out.size(), 1u);
  // Middle sample: 1. The others sit dy = 100 sin(0.5 deg) = 0.8727 off the
  // row centre: weight 1 - 0.8727 from the lit row each.
  const float off = 100.0f * std::sin(0.5f * 0.017453292f);
  EXPECT_NEAR(out[0], (1.0f + 2.0f * (1.0f - off)) / 3.0f, 1e-4f);
}
