#pragma once
// Geometry of the filter library: half-open pixel rectangles and the
// coordinates of the 256 x 256 tiles that surfaces are cut into.
#include <cstdint>
#include <optional>
#include <vector>

namespace ornifex_geom {

inline constexpr int32_t TILE_SIZE = 256;

// Adds with saturation at the signed 32-bit limits.
int32_t sat_add(int32_t a, int64_t b);

struct TileCoord {
  int32_t x = 0;
  int32_t y = 0;

  // The tile holding pixel (x, y): arithmetic shifts, so -1 lies in tile -1.
  static TileCoord containing(int32_t px, int32_t py) { return {px >> 8, py >> 8}; }

  friend bool operator==(const TileCoord&, const TileCoord&) = default;
  // Ordered by x, then y: the key order of a surface's tile map.
  friend bool operator<(const TileCoord& a, const TileCoord& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  }
};

struct Rect {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;

  bool empty() const { return x0 >= x1 || y0 >= y1; }
  // Width and height fit an unsigned 32-bit value even for the widest rect.
  uint32_t width() const { return x1 > x0 ? uint32_t(int64_t(x1) - x0) : 0; }
  uint32_t height() const { return y1 > y0 ? uint32_t(int64_t(y1) - y0) : 0; }
  bool contains(int32_t x, int32_t y) const { return x0 <= x && x < x1 && y0 <= y && y < y1; }

  static Rect intersect(const Rect& a, const Rect& b);
  static Rect union_(const Rect& a, const Rect& b);
  // The tiles the rect touches, rows of tiles top to bottom, each left to right.
  static std::vector<TileCoord> tiles(const Rect& r);
  // The rect of one tile (additions saturating).
  static Rect of_tile(TileCoord t);
  // The rect grown by m on every side (saturating).
  Rect grown(int64_t m) const;

  friend bool operator==(const Rect&, const Rect&) = default;
};

// Number of floats a buffer of the rect with `channels` samples per pixel
// holds, or none when that count (or its byte size) does not fit in memory
// addressing; callers refuse such rects instead of allocating them.
std::optional<std::size_t> sample_count(const Rect& r, std::size_t channels);
std::optional<std::size_t> sample_count(uint64_t width, uint64_t height, std::size_t channels);

}  // namespace ornifex_geom
