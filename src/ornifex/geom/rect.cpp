/*
 * Implements the rectangle helpers with 64-bit or saturating arithmetic so that edges near the
 * signed 32-bit limits never wrap. Empty results are normalised to the zero rect, tile enumeration
 * floors coordinates by arithmetic shift, and sample_count refuses buffers too large to address.
 */
#include "ornifex/geom/rect.h"

#include <algorithm>
#include <limits>

namespace ornifex_geom {

int32_t sat_add(int32_t a, int64_t b) {
  int64_t s = int64_t(a) + b;
  // Offsets beyond 2^40 saturate outright; smaller ones leave the 64-bit sum exact, and the clamp
  // then pins it to the 32-bit range, so INT32_MAX - 10 plus 100 gives INT32_MAX.
  if (b > int64_t(1) << 40) s = std::numeric_limits<int64_t>::max();
  if (b < -(int64_t(1) << 40)) s = std::numeric_limits<int64_t>::min();
  return int32_t(std::clamp<int64_t>(s, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()));
}

Rect Rect::intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  if (r.empty()) return Rect{};
  return r;
}

Rect Rect::union_(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return Rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

std::vector<TileCoord> Rect::tiles(const Rect& r) {
  std::vector<TileCoord> out;
  if (r.empty()) return out;
  // Shifting by 8 floors by 256, and x1 - 1 is the last pixel of the half-open span, so x 0..256
  // gives tile 0 only and x -1..1 gives tiles -1 and 0.
  const int32_t tx0 = r.x0 >> 8, tx1 = (r.x1 - 1) >> 8;
  const int32_t ty0 = r.y0 >> 8, ty1 = (r.y1 - 1) >> 8;
  out.reserve(std::size_t(int64_t(tx1) - tx0 + 1) * std::size_t(int64_t(ty1) - ty0 + 1));
  for (int64_t ty = ty0; ty <= ty1; ++ty)
    for (int64_t tx = tx0; tx <= tx1; ++tx) out.push_back({int32_t(tx), int32_t(ty)});
  return out;
}

Rect Rect::of_tile(TileCoord t) {
  const int64_t x = int64_t(t.x) * TILE_SIZE, y = int64_t(t.y) * TILE_SIZE;
  return Rect{int32_t(x), int32_t(y), sat_add(int32_t(x), TILE_SIZE), sat_add(int32_t(y), TILE_SIZE)};
}

Rect Rect::grown(int64_t m) const {
  return Rect{sat_add(x0, -m), sat_add(y0, -m), sat_add(x1, m), sat_add(y1, m)};
}

std::optional<std::size_t> sample_count(const Rect& r, std::size_t channels) {
  if (r.empty()) return std::size_t{0};
  return sample_count(r.width(), r.height(), channels);
}

std::optional<std::size_t> sample_count(uint64_t width, uint64_t height, std::size_t channels) {
  // Keep the byte size of the buffer (4 bytes per float) below 2^62 so that
  // no size computation downstream can wrap.
  constexpr unsigned __int128 limit = (unsigned __int128)1 << 60;
  // Capping channels keeps the 128-bit product exact for rect-sized widths and heights; the limit
  // is 2^60 floats.
  if (channels > (std::size_t(1) << 32)) return std::nullopt;
  unsigned __int128 n = (unsigned __int128)width * height * channels;
  if (n >= limit) return std::nullopt;
  return std::size_t(n);
}

}  // namespace ornifex_geom
