/*
 * Tests the tile engine: how the tile side follows a filter's margin, how an area is split into
 * work tiles, and that Invert and Solarize give the same bits for every thread count, tile side
 * and batch size. They also check that storage tiles outside the written area are shared with the
 * source, that a selection mixes source and result, that progress and cancellation go through an
 * Interrupt, and that batches are sized by memory. Results are compared with expected_invert and
 * expected_solarize, and Probe records each Interrupt callback so the tests can count polls and
 * reports.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ornifex/algo/lib.h"
#include "tile_harness.h"

using namespace ornifex_algo;
using ornifex_raster::Interrupt;
using ornifex_test::random_surface;
using ornifex_test::same_bits;
using P = FilterParams;

namespace {

constexpr uint32_t kEngineRgbaF = ornifex_color::kRgbaFloatPacked;
// With 256-pixel tiles this gives 4 columns (the last 232 wide) and 3 rows (the last 188 tall), so
// 12 work tiles.
const Rect kImage{0, 0, 1000, 700};

// Assumes interleaved RGBA samples: every fourth sample (index 3 mod 4) is alpha and is kept, and
// each colour sample v becomes 1 - v.
std::vector<float> expected_invert(const std::vector<float>& src) {
  std::vector<float> out = src;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (i % 4 != 3) out[i] = 1.0f - out[i];
  return out;
}

std::vector<float> expected_solarize(const std::vector<float>& src) {
  std::vector<float> out = src;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (i % 4 != 3 && out[i] > 0.5f) out[i] = 1.0f - out[i];
  return out;
}

// Records the progress reports and counts the cancellation polls of a run.
struct Probe {
  // The poll count is atomic and reports are appended under the mutex, so callbacks from pool
  // threads do not race.
  std::atomic<int> polls{0};
  std::mutex m;
  std::vector<float> reports;
  // -1 never cancels; 0 cancels at the first poll; 4 lets polls 0 to 3 through and cancels from
  // the fifth on.
  int cancel_after = -1;  // cancel from this poll on
  Interrupt interrupt() {
    // The post-increment makes n the zero-based index of this poll.
    return Interrupt{[this] { int n = polls++; return cancel_after >= 0 && n >= cancel_after; },
                     [this](float p) {
                       std::lock_guard<std::mutex> l(m);
                       reports.push_back(p);
                     }};
  }
};

}  // namespace

TEST(TileEngine, TileSides) {
  // The expected sides fit twice the margin rounded up to a multiple of 64, kept between 256 and
  // 2048: 129 gives 258, rounded to 320; 993 gives 1986, rounded to 2048 and capped there.
  const std::pair<uint32_t, int32_t> cases[] = {{0, 256}, {128, 256}, {129, 320}, {200, 448}, {992, 1984},
                                                {993, 2048}, {1000, 2048}, {3001, 2048},
                                                {std::numeric_limits<uint32_t>::max(), 2048}};
  for (auto [margin, side] : cases) EXPECT_EQ(tile_side(Halo::px(margin)), side) << margin;
  EXPECT_EQ(tile_side(Halo::whole()), 256);
}

TEST(TileEngine, WorkTilesOfThousandBySevenHundred) {
  // 1000/256 rounds up to 4 columns and 700/256 to 3 rows; t[3] ending the first row shows
  // row-major order, and Rect holds two corners.
  auto t = work_tiles(kImage, 256);
  ASSERT_EQ(t.size(), 12u);
  EXPECT_EQ(t[0], (Rect{0, 0, 256, 256}));
  EXPECT_EQ(t[3], (Rect{768, 0, 1000, 256}));  // last column 232 wide
  EXPECT_EQ(t[11], (Rect{768, 512, 1000, 700}));
  EXPECT_EQ(t[11].width(), 232u);
  EXPECT_EQ(t[11].height(), 188u);
  // A 1x1 area still makes one tile; a zero-width area makes none.
  EXPECT_EQ(work_tiles({5, 5, 6, 6}, 256).size(), 1u);
  EXPECT_TRUE(work_tiles({5, 5, 5, 6}, 256).empty());
}

TEST(TileEngine, ApplyInInvertAndSolarizeOnThousandBySevenHundred) {
  const Surface src = random_surface(kImage, 42);
  const std::vector<float> in = src.read_region(kImage);
  for (const FilterParams& p : {FilterParams(P::Invert{}), FilterParams(P::Solarize{})}) {
    // Running the same call on 1 and on 8 threads checks that the result does not depend on the
    // thread count.
    auto one = quiba::pool::with_threads(1, [&] { return apply_in(src, p, kImage, kImage, nullptr, kImage); });
    auto eight = quiba::pool::with_threads(8, [&] { return apply_in(src, p, kImage, kImage, nullptr, kImage); });
    ASSERT_TRUE(one.ok()) << one.error();
    ASSERT_TRUE(eight.ok()) << eight.error();
    const auto a = one.value().read_region(kImage), b = eight.value().read_region(kImage);
    EXPECT_TRUE(same_bits(a, b)) << p.label();
    EXPECT_TRUE(same_bits(a, p.tag() == 18 ? expected_invert(in) : expected_solarize(in))) << p.label();
    // The source is left as it was.
    EXPECT_TRUE(same_bits(src.read_region(kImage), in));
  }
}

TEST(TileEngine, RunReportsOneStepPerWorkTile) {
  const Surface src = random_surface(kImage, 1);
  Probe probe;
  // Forces 256-pixel tiles and clips to the whole image.
  auto o = apply_tiled_with(src, P::Invert{}, kImage, kImage, nullptr, 256, kImage, probe.interrupt());
  ASSERT_TRUE(std::holds_alternative<Surface>(o));
  ASSERT_EQ(probe.reports.size(), 13u);  // 12 tiles, then 1.0
  EXPECT_EQ(probe.reports.back(), 1.0f);
  float top = 0;
  for (std::size_t i = 0; i + 1 < probe.reports.size(); ++i) top = std::max(top, probe.reports[i]);
  // The highest step before the final report is 0.98, so the last tile leaves room for the
  // separate 1.0.
  EXPECT_FLOAT_EQ(top, 0.98f);
  // Polls: entry, before the tiles, before and after the one batch, one per tile.
  EXPECT_EQ(probe.polls.load(), 2 + 2 + 12);
}

TEST(TileEngine, HarnessSidesAndThreads) {
  const Rect bounds{-37, 11, 300, 240};
  const Surface src = random_surface(bounds, 7);
  std::vector<float> ref;
  // Default sides and threads; the reference result is written into ref for the check below.
  ASSERT_TRUE(ornifex_test::tile_invariant(src, P::Solarize{}, bounds, {}, &ref));
  EXPECT_TRUE(same_bits(ref, expected_solarize(src.read_region(bounds))));
  // Sides of 1 and 13 make many odd, tiny tiles; bounds starting at -37 keep tiles off the origin.
  ASSERT_TRUE(ornifex_test::tile_invariant(src, P::Invert{}, bounds, {{1, 13, 64, 2048}, {1, 3, 8}}));
}

TEST(TileEngine, OutsideTheAreaNothingChangesAndTilesStayShared) {
  const Rect big{0, 0, 800, 600};
  const Surface src = random_surface(big, 3);
  const Rect area{300, 300, 400, 350};
  // The area covers rows 300 to 350 only, so rows 0 to 300 must come back unchanged.
  auto r = apply_in(src, P::Invert{}, area, big, nullptr, big);
  ASSERT_TRUE(r.ok());
  const Surface& out = r.value();
  EXPECT_TRUE(same_bits(out.read_region({0, 0, 800, 300}), src.read_region({0, 0, 800, 300})));
  EXPECT_TRUE(same_bits(out.read_region(area), expected_invert(src.read_region(area))));
  // The storage tile at index (0,0) lies outside the area and is the same object in both surfaces;
  // the one at (1,1) is written and replaced.
  EXPECT_EQ(out.tiles().at({0, 0}).get(), src.tiles().at({0, 0}).get());
  EXPECT_NE(out.tiles().at({1, 1}).get(), src.tiles().at({1, 1}).get());
}

TEST(TileEngine, EmptyAreaAndClip) {
  const Surface src = random_surface({0, 0, 50, 50}, 4);
  // A zero-width area writes nothing, so even tile (0,0) stays shared.
  auto e = apply_in(src, P::Invert{}, {10, 10, 10, 20}, {0, 0, 50, 50}, nullptr, {0, 0, 50, 50});
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e.value().tiles().at({0, 0}).get(), src.tiles().at({0, 0}).get());
  // The clip limits the written area.
  auto c = apply_in(src, P::Invert{}, {0, 0, 50, 50}, {0, 0, 50, 50}, nullptr, {0, 0, 20, 50});
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(same_bits(c.value().read_region({20, 0, 50, 50}), src.read_region({20, 0, 50, 50})));
  EXPECT_TRUE(same_bits(c.value().read_region({0, 0, 20, 50}), expected_invert(src.read_region({0, 0, 20, 50}))));
}

TEST(TileEngine, OutputArea) {
  // Gaussian radius 1 grows the area by 4 on each side: 10 - 4 = 6 and 20 + 4 = 24; the second
  // call clips the low edge to 0 at the bounds.
  EXPECT_EQ(output_area(P::GaussianBlur{1}, {10, 10, 20, 20}, kImage, std::nullopt), (Rect{6, 6, 24, 24}));
  EXPECT_EQ(output_area(P::GaussianBlur{1}, {0, 0, 20, 20}, kImage, kImage), (Rect{0, 0, 24, 24}));
  // Twirl needs the whole source, so the output area is the whole of the bounds.
  EXPECT_EQ(output_area(P::Twirl{}, {10, 10, 20, 20}, kImage, std::nullopt), kImage);
  EXPECT_EQ(output_area(P::Invert{}, {}, kImage, std::nullopt), (Rect{}));
}

TEST(TileEngine, Cancellation) {
  const Surface src = random_surface({0, 0, 600, 300}, 5);
  Probe now;
  // Cancelling at the very first poll leaves no progress report at all.
  now.cancel_after = 0;
  auto o = apply_tiled_with(src, P::Invert{}, {0, 0, 600, 300}, {0, 0, 600, 300}, nullptr, 256, std::nullopt,
                            now.interrupt());
  EXPECT_TRUE(std::holds_alternative<Cancelled>(o));
  EXPECT_TRUE(now.reports.empty());
  // Cancelled in the middle of the first batch: still Cancelled, no 1.0.
  Probe mid;
  mid.cancel_after = 4;
  // Runs on one thread, so the polls happen in a fixed order.
  auto m = quiba::pool::with_threads(1, [&] {
    return apply_tiled_with(src, P::Invert{}, {0, 0, 600, 300}, {0, 0, 600, 300}, nullptr, 256, std::nullopt,
                            mid.interrupt());
  });
  EXPECT_TRUE(std::holds_alternative<Cancelled>(m));
  for (float p : mid.reports) EXPECT_LT(p, 1.0f);
}

TEST(TileEngine, SelectionMixing) {
  const Rect b{0, 0, 40, 30};
  const Surface src = random_surface(b, 6);
  const auto in = src.read_region(b);
  const auto inv = expected_invert(in);
  // Values outside [0, 1] are clamped: -2 acts as 0 and 3 acts as 1.
  for (float s : {0.0f, 1.0f, 0.25f, -2.0f, 3.0f}) {
    Surface sel = Surface::with_default(0x000200, {s});  // grey float, no alpha
    auto r = apply_in(src, P::Invert{}, b, b, &sel, b);
    ASSERT_TRUE(r.ok());
    const auto out = r.value().read_region(b);
    const float k = std::clamp(s, 0.0f, 1.0f);
    for (std::size_t i = 0; i < out.size(); ++i) {
      // At k = 1 the inverted value is expected exactly rather than through in + k * (inv - in),
      // which can differ in the last bit; for s = 0.25 the sample moves a quarter of the way to
      // its inverse.
      const float want = k >= 1.0f ? inv[i] : in[i] + k * (inv[i] - in[i]);
      ASSERT_EQ(out[i], want) << s << " at " << i;
    }
  }
}

TEST(TileEngine, InterruptProgressClamps) {
  std::vector<float> got;
  Interrupt i{nullptr, [&](float p) { got.push_back(p); }};
  i.progress(std::nanf(""));
  i.progress(std::numeric_limits<float>::infinity());
  i.progress(-3);
  i.progress(7);
  i.progress(0.5f);
  EXPECT_EQ(got, (std::vector<float>{0, 1, 0.5f}));
  // The constant interrupt never reports cancellation.
  EXPECT_FALSE(ornifex_raster::interrupt::constant().cancelled());
}

// Every filter of the catalogue is built now: none may answer the
// not-implemented refusal through the tile engine any more. Filters that need
// more than their defaults (Displace's map) refuse with their own text.
template <std::size_t... I>
std::vector<FilterParams> every_default(std::index_sequence<I...>) {
  // Pack expansion builds one default-constructed FilterParams for each alternative of the
  // variant.
  return {FilterParams(std::variant_alternative_t<I, P::Variant>{})...};
}

TEST(TileEngine, NoFilterIsRefusedAsUnbuilt) {
  const Surface src = random_surface({0, 0, 20, 20}, 8);
  for (const FilterParams& p : every_default(std::make_index_sequence<P::kVariantCount>{})) {
    auto r = apply_in(src, p, {0, 0, 20, 20}, {0, 0, 20, 20}, nullptr, {0, 0, 20, 20});
    if (!r.ok()) {
      // A filter may still fail for other reasons; only the not-implemented text is ruled out.
      EXPECT_EQ(r.error().find("not implemented"), std::string::npos) << p.label() << ": " << r.error();
    }
  }
}

// Batches used to be sized by their result samples only, while every tile
// also holds its window, grown by the margin on every side. A radius-1000
// Unsharp Mask (margin 3001, 2048-pixel tiles) then ran 8 tiles of 8050 x
// 8050 RGBA floats at once on 8 threads: some 17 GB of windows alone.
TEST(TileEngine, BatchesAreSizedByTheirWindows) {
  const Halo sharpen = FilterParams(P::UnsharpMask{50, 1000, 0}).halo();
  ASSERT_EQ(sharpen, Halo::px(3001));
  const int32_t side = tile_side(sharpen);
  ASSERT_EQ(side, 2048);
  // 8050 x 8050 pixels of 4 floats of 4 bytes each, about 1.04 GB per window.
  const std::size_t window = std::size_t(2048 + 2 * 3001) * (2048 + 2 * 3001) * 16;
  // Expected memory per tile is two windows plus the 2048 x 2048 result tile.
  EXPECT_EQ(tile_memory(side, sharpen, 4), 2 * window + std::size_t(2048) * 2048 * 16);
  // Even with 8 threads, only one such tile fits in a batch.
  EXPECT_EQ(batch_tiles(side, sharpen, 4, 8), 1u);
  EXPECT_LE(batch_tiles(side, sharpen, 4, 8) * tile_memory(side, sharpen, 4),
            std::max(kBatchMemoryBudget, tile_memory(side, sharpen, 4)));
  // Margin 200 (448-pixel tiles): the memory budget, not the thread count, decides.
  const std::size_t mid = batch_tiles(448, Halo::px(200), 4, 64);
  EXPECT_EQ(mid, kBatchMemoryBudget / tile_memory(448, Halo::px(200), 4));
  EXPECT_LE(mid * tile_memory(448, Halo::px(200), 4), kBatchMemoryBudget);
  // Small tiles keep the old sizes: 256 per batch of 256-pixel RGBA tiles,
  // 2048-pixel ones as the memory budget allows (5 of 192 MiB each).
  EXPECT_EQ(batch_tiles(256, Halo::px(0), 4, 8), 256u);
  EXPECT_EQ(batch_tiles(256, Halo::whole(), 4, 8), 256u);
  EXPECT_EQ(batch_tiles(2048, Halo::px(0), 4, 8), 5u);
  // With 2 threads the count drops to 4 although memory would allow 5.
  EXPECT_EQ(batch_tiles(2048, Halo::px(0), 4, 2), 4u);
  // Even 1-pixel tiles get at least one tile per batch.
  EXPECT_GE(batch_tiles(1, Halo::px(0), 4, 1), 1u);
}

TEST(TileEngine, BatchSizeDoesNotChangeTilesOrResults) {
  const Rect b{0, 0, 700, 500};
  const Surface src = random_surface(b, 9);
  // One tile per batch against the default batches: same output bits, and
  // one pair of batch polls per tile.
  Probe small;
  // BatchBudget{1, 1} forces one tile per batch.
  auto one = apply_tiled_with(src, P::Solarize{}, b, b, nullptr, 128, b, small.interrupt(), BatchBudget{1, 1});
  auto def = apply_tiled_with(src, P::Solarize{}, b, b, nullptr, 128, b, ornifex_raster::interrupt::constant());
  ASSERT_TRUE(std::holds_alternative<Surface>(one));
  ASSERT_TRUE(std::holds_alternative<Surface>(def));
  EXPECT_TRUE(same_bits(std::get<Surface>(one).read_region(b), std::get<Surface>(def).read_region(b)));
  // 700/128 rounds up to 6 columns and 500/128 to 4 rows.
  const int tiles = 6 * 4;
  // 2 run polls, 2 per batch (one batch per tile) and 1 per tile: 2 + 48 + 24 = 74.
  EXPECT_EQ(small.polls.load(), 2 + 2 * tiles + tiles);
}

TEST(TileEngine, OverflowingSizesAreRefused) {
  constexpr int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  // An empty surface; only the sizes matter in this test.
  Surface src(kEngineRgbaF);
  // The area spans the whole int32 range, so its width is 2^31 - 1 - (-2^31) = 4294967295, which
  // is refused.
  auto huge = apply_tiled_with(src, P::Invert{}, {lo, lo, hi, hi}, {lo, lo, hi, hi}, nullptr, 256, std::nullopt,
                               ornifex_raster::interrupt::constant());
  ASSERT_TRUE(std::holds_alternative<quiba::Error>(huge));
  EXPECT_EQ(std::get<quiba::Error>(huge).message, "filter area 4294967295x4294967295 is too large");
  // A margin whose windows cannot be addressed.
  auto wide = apply_in(src, P::GaussianBlur{1e30f}, {0, 0, 10, 10}, {0, 0, 10, 10}, nullptr, {0, 0, 10, 10});
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error(), "filter margin of 4294967295 pixels is too large");
  // A forced side larger than the area: one tile, the area itself.
  const Surface small = random_surface({0, 0, 30, 20}, 11);
  // A side of INT32_MAX must not overflow when tiles are laid out; the area becomes a single tile.
  auto one = apply_tiled_with(small, P::Invert{}, {0, 0, 30, 20}, {0, 0, 30, 20}, nullptr, hi, std::nullopt,
                              ornifex_raster::interrupt::constant());
  ASSERT_TRUE(std::holds_alternative<Surface>(one));
  EXPECT_TRUE(same_bits(std::get<Surface>(one).read_region({0, 0, 30, 20}),
                        expected_invert(small.read_region({0, 0, 30, 20}))));
  // Whole-source filters read the union of bounds and area.
  auto whole = apply_in(src, P::Twirl{}, {0, 0, 10, 10}, {lo, lo, hi, hi}, nullptr, {0, 0, 10, 10});
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error(), "filter area 4294967295x4294967295 is too large");
}

TEST(TileEngine, TilesAtThePlaneEdges) {
  constexpr int32_t hi = std::numeric_limits<int32_t>::max(), lo = std::numeric_limits<int32_t>::min();
  // One rect touches INT32_MAX and one INT32_MIN, so tile coordinates are computed at the very
  // edges of the plane.
  for (Rect b : {Rect{hi - 300, hi - 20, hi, hi}, Rect{lo, lo, lo + 300, lo + 20}}) {
    const Surface src = random_surface(b, 10);
    ASSERT_TRUE(ornifex_test::tile_invariant(src, P::Invert{}, b, {{64, 256}, {1, 4}}));
    auto r = apply_in(src, P::Invert{}, b, b, nullptr, b);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(same_bits(r.value().read_region(b), expected_invert(src.read_region(b))));
  }
}
