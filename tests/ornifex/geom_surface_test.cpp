/*
 * Tests for the integer tile geometry (tile lookup, tile lists, intersect, union, saturating
 * growth, overflow-checked sample counts) and for the tiled Surface built on it. The expectations
 * imply 256-pixel tiles: coordinate 255 falls in tile 0 and 256 in tile 1. A Surface reads its
 * default pixel wherever no tile exists and allocates a tile only when written. A clone shares
 * tile objects until one side writes, and then only the written tile is copied. Prune, take and
 * put move whole tiles in and out of the map.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ornifex/geom/rect.h"
#include "ornifex/raster/surface.h"

using ornifex_geom::Rect;
using ornifex_geom::TileCoord;
using ornifex_raster::Surface;

namespace {
// Format code whose surfaces, per the tests below, keep four float samples per pixel and store
// values such as -0.2 and NaN unchanged.
constexpr uint32_t kGeomRgbaF = 0x030201;
// Format code whose surfaces store one byte per sample, four per pixel, as the byte checks in the
// encoding test show.
constexpr uint32_t kRgbaU8 = 0x030001;
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
}  // namespace

TEST(Geom, TileCoordContainingUsesArithmeticShift) {
  // Negative coordinates round towards minus infinity: -1 lies in tile -1 and not in tile 0, and
  // -257 lies in tile -2 because -257 >> 8 = -2.
  EXPECT_EQ(TileCoord::containing(-1, -1), (TileCoord{-1, -1}));
  EXPECT_EQ(TileCoord::containing(255, 256), (TileCoord{0, 1}));
  EXPECT_EQ(TileCoord::containing(-256, -257), (TileCoord{-1, -2}));
}

TEST(Geom, TilesIntersectUnion) {
  // Width 257 spans x 0..256, and pixel 256 is the first pixel of tile 1, so two tiles come back.
  auto t = Rect::tiles({0, 0, 257, 1});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], (TileCoord{0, 0}));
  EXPECT_EQ(t[1], (TileCoord{1, 0}));
  // A zero-width rectangle covers no pixels and yields no tiles.
  EXPECT_TRUE(Rect::tiles({0, 0, 0, 5}).empty());
  // Rows of tiles top to bottom, each left to right.
  auto g = Rect::tiles({-1, -1, 300, 1});
  // x -1..299 touches tiles -1, 0 and 1, and y -1..0 touches rows -1 and 0, giving 3 x 2 = 6
  // tiles.
  std::vector<TileCoord> want{{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {0, 0}, {1, 0}};
  EXPECT_EQ(g, want);
  // Disjoint rectangles intersect to the all-zero empty rectangle rather than to an inverted one.
  EXPECT_EQ(Rect::intersect({0, 0, 10, 10}, {20, 20, 30, 30}), (Rect{0, 0, 0, 0}));
  // An empty operand is ignored, so the union is the other rectangle unchanged.
  EXPECT_EQ(Rect::union_({0, 0, 0, 0}, {5, 5, 6, 6}), (Rect{5, 5, 6, 6}));
  EXPECT_EQ(Rect::union_({1, 1, 2, 2}, {5, 5, 6, 6}), (Rect{1, 1, 6, 6}));
  // Both operands are empty, and the second one comes back as given.
  EXPECT_EQ(Rect::union_({3, 3, 3, 3}, {7, 7, 7, 7}), (Rect{7, 7, 7, 7}));
}

TEST(Geom, SaturatesAtTheLimits) {
  // Tile 8388607 starts at 2147483392, so its end would be 2147483648, one past int32 max; the
  // edge saturates to kMax instead of wrapping.
  EXPECT_EQ(Rect::of_tile({kMax >> 8, 0}).x1, kMax);
  // Growing by 10 clamps each edge at the int32 limits while the unclamped y edges move normally.
  EXPECT_EQ((Rect{kMin + 2, 0, kMax - 2, 1}.grown(10)), (Rect{kMin, -10, kMax, 11}));
  // The full int32 span is 2^32 - 1 pixels, which only fits because width() is unsigned.
  EXPECT_EQ((Rect{kMin, 0, kMax, 1}).width(), 4294967295u);
}

TEST(Geom, SampleCountRefusesOverflow) {
  // 10 x 3 pixels x 4 samples = 120.
  EXPECT_EQ(*ornifex_geom::sample_count({0, 0, 10, 3}, 4), 120u);
  // (2^32 - 1)^2 pixels times 4 samples exceeds 64 bits, so the count is refused rather than
  // wrapped.
  EXPECT_FALSE(ornifex_geom::sample_count({kMin, kMin, kMax, kMax}, 4).has_value());
  // A zero-width region is a valid count of 0, not a refusal.
  EXPECT_EQ(*ornifex_geom::sample_count({5, 5, 5, 9}, 4), 0u);
}

TEST(Surface, NewSurfaceReadsDefaultEverywhere) {
  Surface s = Surface::with_default(kGeomRgbaF, {0.25f, 0.5f, 0.75f, 1.0f});
  // A read far outside any written area still returns the four default samples.
  EXPECT_EQ(s.pixel(-1, -1), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT_EQ(s.pixel(kMax, kMin), s.default_pixel());
  // The region is 2 x 1 pixels, so 8 floats in row-major order.
  auto r = s.read_region({-3, -3, -1, -2});
  EXPECT_EQ(r, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
  // Reads never allocate tiles.
  EXPECT_TRUE(s.tiles().empty());
  // The single-argument constructor gives an all-zero default pixel.
  EXPECT_EQ(Surface(kGeomRgbaF).default_pixel(), (std::vector<float>(4, 0.0f)));
}

TEST(Surface, EncodingOfEightBitAndFloatSamples) {
  const float nan = std::nanf("");
  std::vector<float> in{1.5f, -0.2f, 0.5f, nan};
  Surface u8(kRgbaU8);
  u8.write_region({0, 0, 1, 1}, in);
  const uint8_t* b = u8.tile_mut(0, 0);
  // 1.5 clamps to 255.
  EXPECT_EQ(b[0], 255);
  // -0.2 clamps to 0.
  EXPECT_EQ(b[1], 0);
  // 0.5 x 255 = 127.5 rounds up to 128.
  EXPECT_EQ(b[2], 128);
  // NaN encodes as 0 in an 8-bit sample.
  EXPECT_EQ(b[3], 0);
  Surface f(kGeomRgbaF);
  f.write_region({0, 0, 1, 1}, in);
  auto out = f.pixel(0, 0);
  // Float surfaces keep out-of-range values exactly, with no clamping.
  EXPECT_EQ(out[0], 1.5f);
  EXPECT_EQ(out[1], -0.2f);
  EXPECT_EQ(out[2], 0.5f);
  EXPECT_TRUE(std::isnan(out[3]));
  // 16-bit, little-endian, value / 65535.
  Surface u16(0x000101);  // grey, 16-bit, alpha
  u16.write_region({0, 0, 1, 1}, {1.0f, 0.5f});
  const uint8_t* w = u16.tile_mut(0, 0);
  // 1.0 encodes as 65535, both bytes 0xff.
  EXPECT_EQ(w[0], 0xff);
  EXPECT_EQ(w[1], 0xff);
  // 0.5 x 65535 = 32767.5 rounds to 32768, stored low byte first.
  EXPECT_EQ(w[2] | w[3] << 8, 32768);
  // Reading back divides the stored integer by 65535, so 0.5 returns as 32768 / 65535.
  EXPECT_FLOAT_EQ(u16.pixel(0, 0)[1], 32768.0f / 65535.0f);
}

TEST(Surface, WritingIntoAbsentTileKeepsDefaultElsewhere) {
  Surface s = Surface::with_default(kGeomRgbaF, {0.1f, 0.2f, 0.3f, 0.4f});
  s.write_region({300, 300, 301, 301}, {1, 1, 1, 1});
  // Pixel (300, 300) lies in tile (1, 1), and only that tile is created.
  EXPECT_EQ(s.tiles().size(), 1u);
  EXPECT_EQ(s.pixel(300, 300), (std::vector<float>{1, 1, 1, 1}));
  EXPECT_EQ(s.pixel(301, 300), s.default_pixel());
  // (256, 511) is in the same tile (1, 1), so a freshly created tile starts filled with the
  // default pixel, not zeros.
  EXPECT_EQ(s.pixel(256, 511), s.default_pixel());
}

TEST(Surface, CloneSharesTilesUntilWritten) {
  Surface a(kGeomRgbaF);
  // 300 x 2 pixels x 4 samples; x 0..299 reaches into tile (1, 0).
  std::vector<float> v(300 * 2 * 4, 0.5f);
  a.write_region({0, 0, 300, 2}, v);
  Surface b = a.clone();
  ASSERT_EQ(b.tiles().size(), 2u);
  // Right after cloning, both surfaces hold the same tile object.
  EXPECT_EQ(a.tiles().at({0, 0}).get(), b.tiles().at({0, 0}).get());
  b.write_region({1, 1, 2, 2}, {9, 9, 9, 9});
  // Writing to the clone copied tile (0, 0) before changing it.
  EXPECT_NE(a.tiles().at({0, 0}).get(), b.tiles().at({0, 0}).get());
  EXPECT_EQ(a.tiles().at({1, 0}).get(), b.tiles().at({1, 0}).get());  // untouched tile still shared
  EXPECT_EQ(a.pixel(1, 1), (std::vector<float>(4, 0.5f)));
  // A later write to the original must not reach the clone's now separate tile.
  a.write_region({2, 1, 3, 2}, {7, 7, 7, 7});
  EXPECT_EQ(b.pixel(2, 1), (std::vector<float>(4, 0.5f)));
  EXPECT_EQ(b.pixel(1, 1), (std::vector<float>(4, 9.0f)));
}

// One write that covers whole new tiles (built straight from the values),
// edge tiles it covers in part (the rest stays the default pixel), a tile
// that already exists and one shared with a clone; the read back and every
// pixel around must agree with a plain per-pixel model.
TEST(Surface, WideWriteMatchesAPixelModel) {
  const std::vector<float> def{0.1f, 0.2f, 0.3f, 0.4f};
  Surface s = Surface::with_default(kGeomRgbaF, def);
  // Writing one pixel first makes tile (2, 0) exist before the wide write.
  s.write_region({600, 10, 601, 11}, {5, 5, 5, 5});  // tile (2, 0) exists before
  const Surface before = s.clone();                  // and is shared with this clone
  // x -20..699 spans tile columns -1..2 and y 7..529 spans tile rows 0..2, so edge tiles are only
  // partly covered.
  const Rect r{-20, 7, 700, 530};
  std::vector<float> v(std::size_t(r.width()) * std::size_t(r.y1 - r.y0) * 4);
  // A pattern with a long period gives each sample a distinct-looking value, so a misplaced sample
  // shows up.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = float(i % 9973) / 997.0f;
  s.write_region(r, v);
  EXPECT_EQ(s.read_region(r), v);
  const Rect around{-30, 0, 720, 540};
  const std::vector<float> got = s.read_region(around);
  for (int32_t y = around.y0; y < around.y1; ++y)
    for (int32_t x = around.x0; x < around.x1; ++x) {
      const bool inside = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
      // Row-major index into v: (row * width + column) * 4 channels.
      const float* want = inside ? v.data() + ((std::size_t(y - r.y0) * r.width()) + std::size_t(x - r.x0)) * 4
                                 : def.data();
      const float* have = got.data() + ((std::size_t(y - around.y0) * around.width()) + std::size_t(x - around.x0)) * 4;
      ASSERT_EQ(std::vector<float>(have, have + 4), std::vector<float>(want, want + 4)) << x << "," << y;
    }
  EXPECT_EQ(before.pixel(600, 10), (std::vector<float>(4, 5.0f)));
  // (600, 11) was overwritten in s, but the clone still reads the default, so the shared tile was
  // copied and not changed in place.
  EXPECT_EQ(before.pixel(600, 11), def);
}

TEST(Surface, PruneDropsDefaultTilesOnly) {
  Surface s = Surface::with_default(kRgbaU8, {0.2f, 0.2f, 0.2f, 1.0f});
  std::vector<float> def(256 * 256 * 4);
  // Builds a full tile of exactly the default pixel, alpha 1 and colour 0.2.
  for (std::size_t i = 0; i < def.size(); ++i) def[i] = i % 4 == 3 ? 1.0f : 0.2f;
  s.write_region({0, 0, 256, 256}, def);
  s.write_region({256, 0, 512, 256}, def);
  // 0.21 encodes to a different byte than 0.2 (about 54 against 51), so tile (1, 0) no longer
  // equals the default.
  s.write_region({300, 10, 301, 11}, {0.2f, 0.2f, 0.21f, 1.0f});  // one byte differs
  // Prune removes tile (0, 0), which only holds default pixels, and keeps tile (1, 0), which
  // differs in one byte.
  s.prune();
  ASSERT_EQ(s.tiles().size(), 1u);
  EXPECT_EQ(s.tiles().begin()->first, (TileCoord{1, 0}));
}

TEST(Surface, TakeAndPutTiles) {
  Surface s = Surface::with_default(kGeomRgbaF, {1, 0, 0, 1});
  s.write_region({0, 0, 1, 1}, {0, 1, 0, 1});
  // The range covers tiles (0, 0), (1, 0) and (2, 0); only the first was ever written.
  auto taken = s.take_tiles({0, 0, 768, 1});
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_TRUE(s.tiles().empty());
  // Tiles that did not exist come back as one shared default-filled tile.
  EXPECT_EQ(taken[1].second.get(), taken[2].second.get());  // one shared default tile
  EXPECT_NE(taken[0].second.get(), taken[1].second.get());
  Surface t = Surface::with_default(kGeomRgbaF, {1, 0, 0, 1});
  // Putting the tiles back restores the written pixel and the defaults in a surface with the same
  // default.
  t.put_tiles(taken);
  EXPECT_EQ(t.pixel(0, 0), (std::vector<float>{0, 1, 0, 1}));
  EXPECT_EQ(t.pixel(600, 0), (std::vector<float>{1, 0, 0, 1}));
}

TEST(Surface, EmptyRegionsAndReadInto) {
  Surface s(kGeomRgbaF);
  EXPECT_TRUE(s.read_region({4, 4, 4, 9}).empty());
  // An empty region with empty data is accepted and creates no tile.
  s.write_region({4, 4, 4, 9}, {});
  EXPECT_TRUE(s.tiles().empty());
  std::vector<float> buf(99, 3.0f);
  // The read resizes the 99-element buffer to exactly 2 x 1 x 4 samples and overwrites its
  // contents.
  s.read_region_into({0, 0, 2, 1}, buf);
  EXPECT_EQ(buf, std::vector<float>(8, 0.0f));
}

TEST(SurfaceDeathTest, WriteLengthMismatchStops) {
  Surface s(kGeomRgbaF);
  // A 2 x 2 region needs 16 floats; 15 must abort with this message.
  EXPECT_DEATH(s.write_region({0, 0, 2, 2}, std::vector<float>(15)), "region data length mismatch");
}
