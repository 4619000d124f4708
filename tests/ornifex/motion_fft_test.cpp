// The frequency-domain Motion Blur: when it takes a run, when it declines,
// and that what it gives matches the direct form.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "ornifex/algo/blur.h"
#include "ornifex/algo/blur/motion_apply.h"
#include "ornifex/algo/blur/motion_fft.h"
#include "tile_harness.h"

using namespace ornifex_algo;
using namespace ornifex_algo::blur;
using ornifex_test::random_surface;
using P = FilterParams;

namespace {

// Taken by the frequency form on 8 threads: RGBA, long enough, large enough.
const Rect kArea{-20, 7, 380, 307};

// Calls the frequency form directly, not through the tile engine. It runs inside a pool sized to
// the given thread count, so the thread rule sees that count. The area is passed for every
// rectangle argument, and the tile side comes from tile_side over the filter's halo for the area,
// so blocks follow the same halo as in direct().
motion_apply::Outcome fast(const Surface& src, const P& p, const Rect& area, int threads = 8,
                           const ornifex_raster::Interrupt& interrupt = ornifex_raster::interrupt::constant()) {
  // with_threads hands back whatever the lambda returns, so the Outcome arrives here unchanged for
  // the tests to inspect as Surface, Declined or Cancelled.
  return quiba::pool::with_threads(threads, [&] {
    return motion_apply::apply(src, p, area, area, nullptr, area, tile_side(p.halo_for(area)), interrupt);
  });
}

// The direct form through the tile engine (on 2 threads the frequency form
// always declines).
std::vector<float> direct(const Surface& src, const P& p, const Rect& area) {
  // Uses the same tile side as fast(), so any difference between the two runs comes from the form
  // taken and not from the tiling.
  ornifex_test::Run r = ornifex_test::run_forced(src, p, area, area, tile_side(p.halo_for(area)), 2);
  // EXPECT rather than ASSERT because the helper returns a value; on failure it gives an empty
  // vector, which the size comparison in MatchesTheDirectForm then rejects.
  EXPECT_TRUE(r.surface.has_value()) << r.error;
  return r.surface ? r.surface->read_region(area) : std::vector<float>{};
}

bool declined(const motion_apply::Outcome& o) { return std::holds_alternative<motion_apply::Declined>(o); }

}  // namespace

// fft_size must give the smallest length of at least 64 whose only prime factors are 2, 3 and 5,
// up to 8192. So 65 gives 72 = 2^3 x 3^2, 97 gives 100 = 2^2 x 5^2, 1313 gives 1350 = 2 x 3^3 x
// 5^2 and 4097 gives 4320 = 2^5 x 3^3 x 5, while 0 and 8193 get no size.
TEST(MotionFft, SizesAreFiveSmoothFromSixtyFour) {
  const struct {
    std::size_t n;
    std::size_t want;  // 0: none
  } cases[] = {{0, 0}, {1, 64}, {64, 64}, {65, 72}, {97, 100}, {1313, 1350}, {4097, 4320}, {8192, 8192}, {8193, 0}};
  for (const auto& c : cases) {
    const auto got = motion_fft::fft_size(c.n);
    if (c.want == 0) EXPECT_FALSE(got.has_value()) << c.n;
    else EXPECT_EQ(got.value_or(0), c.want) << c.n;
  }
}

// The cases fix the rule: never below 64, so a tile side of 10 and a 10-row area both give 64; a
// side of 97 is kept as it is; 832 over 2000 x 2000 gives 512 and 256 over 400 x 200 gives 128.
TEST(MotionFft, BlockSideFollowsTheTileSideAndTheArea) {
  EXPECT_EQ(motion_apply::block_side(512, {0, 0, 1000, 10}), 64u);
  EXPECT_EQ(motion_apply::block_side(832, {0, 0, 2000, 2000}), 512u);
  EXPECT_EQ(motion_apply::block_side(256, {0, 0, 400, 200}), 128u);
  EXPECT_EQ(motion_apply::block_side(97, {0, 0, 400, 300}), 97u);
  EXPECT_EQ(motion_apply::block_side(10, {0, 0, 400, 300}), 64u);
}

// The counts in the comment come from rounding 2000 / 512 up to 4 per side and 2000 / 832 up to 3
// per side. The distance needed rises as channels fall (750 for four, 1000 for three, 1500 for
// one), six channels at 1900 still say No, -800 answers as 800 does, a NaN angle stays Undecided
// and an infinite distance is a No.
TEST(MotionFft, CostModelWantsLongBlursOnEnoughThreads) {
  // A 2000 x 2000 RGBA image blurred by 800 pixels: 16 blocks of 512 against
  // 9 tiles of 832 on 8 threads.
  const Rect big{0, 0, 2000, 2000};
  const struct {
    std::size_t c, threads;
    float angle, distance;
    motion_fft::Answer want;
  } cases[] = {
      {4, 8, 0.0f, 800.0f, motion_fft::Answer::Yes},
      {4, 8, 0.0f, -800.0f, motion_fft::Answer::Yes},
      {4, 8, 30.0f, 800.0f, motion_fft::Answer::Yes},
      {4, 3, 0.0f, 800.0f, motion_fft::Answer::No},  // too few threads
      {4, 8, 0.0f, 749.0f, motion_fft::Answer::No},  // RGBA from 750
      {4, 8, 0.0f, 750.0f, motion_fft::Answer::Yes},
      {3, 8, 0.0f, 999.0f, motion_fft::Answer::No},  // RGB from 1000
      {3, 8, 0.0f, 1000.0f, motion_fft::Answer::Yes},
      {1, 8, 0.0f, 1499.0f, motion_fft::Answer::No},  // grey from 1500
      {6, 8, 0.0f, 1900.0f, motion_fft::Answer::No},
      {4, 8, std::numeric_limits<float>::quiet_NaN(), 800.0f, motion_fft::Answer::Undecided},
      {4, 8, 0.0f, std::numeric_limits<float>::infinity(), motion_fft::Answer::No},
  };
  for (const auto& c : cases)
    EXPECT_EQ(motion_fft::worthwhile(512, big, 832, c.c, c.threads, c.angle, c.distance), c.want)
        << c.c << " channels, " << c.threads << " threads, " << c.angle << " degrees, " << c.distance;
}

// Every case uses seed 11, so only angle, distance and opacity change; the check is the largest
// absolute difference over all samples, taken in double, against 2e-5.
TEST(MotionFft, MatchesTheDirectForm) {
  // The sanitizer pass compares a smaller area, which the frequency form
  // still takes.
  const Rect area = quiba_test::sanitizer_pass() ? Rect{-20, 7, 220, 180} : kArea;
  const struct {
    float angle, distance;
    bool opaque;
  } cases[] = {{0.0f, 800.0f, false}, {-37.0f, 760.0f, true}, {90.0f, 790.0f, false}, {180.0f, 800.0f, true}};
  for (const auto& c : cases) {
    const Surface src = random_surface(area, 11, c.opaque);
    const P p = P::MotionBlur{c.angle, c.distance};
    auto o = fast(src, p, area);
    // The frequency form must take every case here; a Declined or Cancelled stops the test before
    // any comparison.
    ASSERT_TRUE(std::holds_alternative<Surface>(o)) << c.angle << " " << c.distance;
    const std::vector<float> got = std::get<Surface>(o).read_region(area), want = direct(src, p, area);
    ASSERT_EQ(got.size(), want.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(double(got[i]) - want[i]));
    EXPECT_LT(worst, 2e-5) << c.angle << " " << c.distance;
  }
}

TEST(MotionFft, NearlyTransparentPixelsAreTheDirectFormExactly) {
  // Transparent but for a faint column: blurred alpha there stays below the
  // tolerance, so those pixels are recomputed directly.
  Surface src = random_surface(kArea, 12);
  std::vector<float> px = src.read_region(kArea);
  const std::size_t w = kArea.width();
  // Samples are RGBA in row order, so i / 4 is the pixel and (i / 4) % w its column; every alpha
  // but column 150 becomes 0, while colour samples keep their random values.
  for (std::size_t i = 0; i < px.size(); i += 4) px[i + 3] = (i / 4) % w == 150 ? 5e-5f : 0.0f;
  src.write_region(kArea, px);
  const P p = P::MotionBlur{0.0f, 800.0f};
  auto o = fast(src, p, kArea);
  ASSERT_TRUE(std::holds_alternative<Surface>(o));
  const std::vector<float> got = std::get<Surface>(o).read_region(kArea), want = direct(src, p, kArea);
  ASSERT_EQ(got.size(), want.size());
  std::size_t faint = 0;
  for (std::size_t i = 0; i < got.size(); i += 4) {
    if (want[i + 3] > 0.0f) ++faint;
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(got[i + k], want[i + k]) << i / 4;
  }
  // The direct form gives positive alpha to more than 1000 pixels, so the exact comparison covers
  // many faint pixels and not only clear ones.
  EXPECT_GT(faint, 1000u);
}

TEST(MotionFft, DeclinesWhatItCannotCarry) {
  const Surface src = random_surface(kArea, 13);
  // Clones so src stays untouched, then overwrites one sample: the 400 x 300 area has 480000
  // samples, 480000 / 8 = 60000 is the pixel at row 150, column 0, and channel picks the sample
  // within it.
  auto poisoned = [&](float value, std::size_t channel) {
    Surface s = src.clone();
    std::vector<float> px = s.read_region(kArea);
    px[(px.size() / 8) * 4 + channel] = value;
    s.write_region(kArea, px);
    return s;
  };
  const Surface with_nan = poisoned(std::numeric_limits<float>::quiet_NaN(), 1);
  const Surface with_big_alpha = poisoned(1.5f, 3);
  const Surface with_huge = poisoned(1e11f, 0);
  const struct {
    const char* what;
    const Surface& src;
    P p;
    Rect area;
    int threads;
  } cases[] = {
      {"too few threads", src, P::MotionBlur{0, 800}, kArea, 3},
      {"too short", src, P::MotionBlur{0, 700}, kArea, 8},
      {"too long", src, P::MotionBlur{0, 2001}, kArea, 8},
      {"not finite angle", src, P::MotionBlur{std::numeric_limits<float>::infinity(), 800}, kArea, 8},
      {"too small an area", src, P::MotionBlur{0, 800}, {0, 10, 80, 61}, 8},
      {"too wide an area", src, P::MotionBlur{0, 800}, {0, 0, 16385, 40}, 8},
      {"another filter", src, P::GaussianBlur{3}, kArea, 8},
      {"a NaN", with_nan, P::MotionBlur{0, 800}, kArea, 8},
      {"alpha 1.5", with_big_alpha, P::MotionBlur{0, 800}, kArea, 8},
      {"a huge value", with_huge, P::MotionBlur{0, 800}, kArea, 8},
  };
  // Each case differs from a taken run in one respect: three threads, a distance of 700 or 2001,
  // an infinite angle, an 80 x 51 or 16385-wide area, another filter, or one bad sample.
  for (const auto& c : cases) EXPECT_TRUE(declined(fast(c.src, c.p, c.area, c.threads))) << c.what;
  // The engine then runs the direct form, NaN and all.
  const std::vector<float> got = direct(with_nan, P::MotionBlur{0, 800}, kArea);
  // The same index as poisoned() finds the NaN sample, which the direct form carries into its
  // output.
  EXPECT_TRUE(std::isnan(got[(got.size() / 8) * 4 + 1]));
}

TEST(MotionFft, ZeroSourceGivesZerosAndProgressEndsAtOne) {
  Surface zero(ornifex_color::kRgbaFloatPacked);
  zero.write_region(kArea, std::vector<float>(std::size_t(kArea.width()) * kArea.height() * 4, 0.0f));
  std::vector<float> steps;
  // Only the progress callback is set; it records every fraction reported.
  ornifex_raster::Interrupt watch{nullptr, [&](float f) { steps.push_back(f); }};
  auto o = fast(zero, P::MotionBlur{10, 800}, kArea, 8, watch);
  ASSERT_TRUE(std::holds_alternative<Surface>(o));
  for (float v : std::get<Surface>(o).read_region(kArea)) ASSERT_EQ(v, 0.0f);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), 1.0f);
  // Every report before the last stays at or below 0.98, so 1.0 appears only as the final report.
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) EXPECT_LE(steps[i], 0.98f);
}

TEST(MotionFft, CancellingGivesCancelled) {
  const Surface src = random_surface(kArea, 14);
  const std::vector<float> before = src.read_region(kArea);
  for (int after : {0, 1, 40}) {
    std::atomic<int> polls{0};
    // fetch_add returns the count before the increment, so the stop test first says yes on poll
    // after + 1: the first poll for 0, the second for 1, the 41st for 40. It is atomic because
    // polls may come from several threads.
    ornifex_raster::Interrupt stop{[&] { return polls.fetch_add(1) >= after; }, nullptr};
    auto o = fast(src, P::MotionBlur{0, 800}, kArea, 8, stop);
    EXPECT_TRUE(std::holds_alternative<Cancelled>(o)) << after;
  }
  // Cancelling at any of these points leaves the source bit for bit as it was.
  EXPECT_TRUE(ornifex_test::same_bits(src.read_region(kArea), before));
}

TEST(MotionFft, TransposeAndSinglePoint) {
  std::vector<motion_fft::Complex> src(6), dst(6);
  for (std::size_t i = 0; i < 6; ++i) src[i] = {double(i), -double(i)};
  // Six values read as 2 rows of 3 (0 1 2 / 3 4 5) transpose to 3 rows of 2 (0 3 / 1 4 / 2 5), the
  // order checked below; dimensions 4 x 2 call for eight elements and give false.
  ASSERT_TRUE(motion_fft::transpose(src, dst, 3, 2, ornifex_raster::interrupt::constant()));
  const double order[] = {0, 3, 1, 4, 2, 5};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(dst[i].real(), order[i]);
  EXPECT_FALSE(motion_fft::transpose(src, dst, 4, 2, ornifex_raster::interrupt::constant()));

  // One pixel by the taps equals the direct form's pixel.
  Image img;
  img.rect = {0, 0, 9, 3};
  img.channels = 4;
  // 27 pixels of a 9 x 3 image, four samples each, with alpha 0 on every fourth pixel.
  for (int i = 0; i < 27; ++i)
    for (float v : {0.1f * float(i % 7), 0.5f, 0.03f * float(i), i % 4 == 0 ? 0.0f : 0.25f * float(i % 4)})
      img.data.push_back(v);
  // A length of 64 yields taps and 63 does not, as the last line checks.
  const auto taps = motion_fft::taps(0.0f, 64.0f);
  ASSERT_TRUE(taps.has_value());
  // The direct form over the one-pixel rectangle at (4, 1), compared bit for bit with the tap sum
  // at that pixel.
  const std::vector<float> want = blur::motion(img, {4, 1, 5, 2}, true, 0.0f, 64.0f);
  const auto got = motion_fft::sample_row_point(img, 4, 1, *taps, ornifex_raster::interrupt::constant());
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(ornifex_test::same_bits(*got, want));
  EXPECT_FALSE(motion_fft::taps(0.0f, 63.0f).has_value());
}
