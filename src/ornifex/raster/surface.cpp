/*
 * Implements the sparse tiled surface: pixels of absent tiles read as the encoded default pixel,
 * and present tiles are held through shared pointers so copies share them until tile_mut makes one
 * exclusive. Reads decode tile by tile into a caller's float buffer; writes first make every
 * touched tile writable on the calling thread and then fill the tiles, in parallel when there are
 * enough. take_tiles and put_tiles move tiles out of the map and back, and prune drops tiles equal
 * to the default. The RGBA helpers convert single pixels by the format's model number.
 */
#include "ornifex/raster/surface.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/parallel.h"
#include "ornifex/color/convert.h"

namespace ornifex_raster {

using ornifex_color::read_sample;
using ornifex_color::write_sample;

namespace {
constexpr std::size_t kTilePixels = std::size_t(ornifex_geom::TILE_SIZE) * ornifex_geom::TILE_SIZE;
// Float samples are copied as raw bytes only on little-endian hosts; elsewhere every sample passes
// through read_sample or write_sample.
constexpr bool kLittle = std::endian::native == std::endian::little;

// Unrecoverable caller errors (oversize regions, mismatched write lengths) stop the process here
// instead of returning.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// f(k) for every tile k of a region: on the pool when the region spans enough
// tiles to be worth it (the tile engine reads and writes many small regions
// from its own parallel tasks), in order otherwise.
template <typename F>
void for_each_tile(std::size_t count, F&& f) {
  constexpr std::size_t kParallelFrom = 4;
  // Below four tiles the work runs inline, in order, on the calling thread.
  if (count < kParallelFrom) {
    for (std::size_t k = 0; k < count; ++k) f(k);
    return;
  }
  // On the pool, calls for different k may run at once, so each must touch only its own part of
  // the data.
  quiba::pool::parallel_for(0, count, f);
}
}  // namespace

Surface::Surface(uint32_t packed_format) : format_(PixelFormat::unpack(packed_format)) {
  default_.assign(format_.pixel_bytes(), 0);
}

Surface Surface::with_default(uint32_t packed_format, const std::vector<float>& values) {
  Surface s(packed_format);
  // Extra values are ignored and missing channels keep their zero bytes: a 4-channel format given
  // {1, 0.5} sets only the first two samples.
  const std::size_t n = std::min(values.size(), s.channels());
  for (std::size_t i = 0; i < n; ++i) write_sample(s.default_.data(), s.format_.sample, i, values[i]);
  return s;
}

std::vector<float> Surface::default_pixel() const { return ornifex_color::decode_pixel(default_.data(), format_); }

std::vector<float> Surface::pixel(int32_t x, int32_t y) const {
  std::vector<float> out(channels());
  read_pixel(x, y, out.data(), out.size());
  return out;
}

void Surface::read_pixel(int32_t x, int32_t y, float* out, std::size_t out_len) const {
  const std::size_t n = std::min(out_len, channels());
  auto it = tiles_.find(TileCoord::containing(x, y));
  if (it == tiles_.end()) {
    for (std::size_t i = 0; i < n; ++i) out[i] = read_sample(default_.data(), format_.sample, i);
    return;
  }
  // The low 8 bits give the position inside the tile even for negative coordinates: x = -1 lies in
  // tile -1 at column 255.
  const std::size_t base = ((std::size_t(y & 255) << 8) + std::size_t(x & 255)) * channels();
  for (std::size_t i = 0; i < n; ++i) out[i] = read_sample(it->second->bytes.data(), format_.sample, base + i);
}

void Surface::decode_into(const Rect& r, float* out) const {
  const std::size_t c = channels();
  const std::size_t w = r.width();
  // Decoded once, so absent tiles only copy floats.
  const std::vector<float> def = default_pixel();
  const std::vector<TileCoord> coords = Rect::tiles(r);
  // Each tile fills its own part of out, so the tiles can run at once.
  for_each_tile(coords.size(), [&](std::size_t k) {
    const TileCoord& t = coords[k];
    const Rect part = Rect::intersect(Rect::of_tile(t), r);
    if (part.empty()) return;
    auto it = tiles_.find(t);
    for (int64_t y = part.y0; y < part.y1; ++y) {
      // Row offset in out plus the part's column offset within r: for r.x0 = 100 the part of tile
      // 1 starts at x 256, 156 pixels in.
      float* dst = out + ((std::size_t(y - r.y0) * w) + std::size_t(int64_t(part.x0) - r.x0)) * c;
      const std::size_t n = std::size_t(part.width());
      if (it == tiles_.end()) {
        for (std::size_t i = 0; i < n; ++i) std::memcpy(dst + i * c, def.data(), c * sizeof(float));
        continue;
      }
      const uint8_t* bytes = it->second->bytes.data();
      const std::size_t s0 = ((std::size_t(y & 255) << 8) + std::size_t(part.x0 & 255)) * c;
      if (kLittle && format_.sample == SampleType::F32) {
        std::memcpy(dst, bytes + s0 * 4, n * c * 4);
      } else {
        for (std::size_t i = 0; i < n * c; ++i) dst[i] = read_sample(bytes, format_.sample, s0 + i);
      }
    }
  });
}

std::vector<float> Surface::read_region(const Rect& r) const {
  std::vector<float> out;
  read_region_into(r, out);
  return out;
}

void Surface::read_region_into(const Rect& r, std::vector<float>& out) const {
  if (r.empty()) {
    out.clear();
    return;
  }
  auto n = ornifex_geom::sample_count(r, channels());
  if (!n) die("region too large");
  // Every value is written below; a buffer of the right size is reused as it
  // is, not cleared first.
  if (out.size() != *n) {
    // Clearing first keeps resize from copying the old values when it reallocates.
    out.clear();
    out.resize(*n);
  }
  decode_into(r, out.data());
}

void Surface::write_region(const Rect& r, const std::vector<float>& values) {
  auto n = ornifex_geom::sample_count(r, channels());
  // The length is checked before the empty case, so an empty rect still needs an empty list.
  if (!n || values.size() != *n) die(kRegionLengthMismatch);
  if (r.empty()) return;
  const std::size_t c = channels();
  const std::size_t w = r.width();
  const bool raw = kLittle && format_.sample == SampleType::F32;
  const std::vector<TileCoord> coords = Rect::tiles(r);
  // The map changes only here, on this thread: each tile that is partly
  // written is made exclusive (from the default pixel or a copy), a tile that
  // is wholly written and not there yet is only reserved and built on the pool
  // straight from the values, without being filled with the default first.
  std::vector<uint8_t*> dst(coords.size(), nullptr);
  // Pointers into map values stay valid while later tiles are inserted, because std::map nodes
  // never move.
  std::vector<TileRef*> fresh(coords.size(), nullptr);
  for (std::size_t k = 0; k < coords.size(); ++k) {
    const TileCoord& t = coords[k];
    const Rect tile = Rect::of_tile(t);
    const Rect part = Rect::intersect(tile, r);
    if (part.empty()) continue;
    // Only an absent tile that the rect covers wholly, in raw float format, is reserved as a null
    // entry; the pool task fills it.
    if (raw && part == tile && tiles_.find(t) == tiles_.end()) {
      fresh[k] = &tiles_[t];
      continue;
    }
    // tile_mut inserts or copies tiles, so it runs here, serially, before any parallel work
    // touches the map.
    dst[k] = tile_mut(t.x, t.y);
  }
  const std::size_t tile_bytes = kTilePixels * default_.size();
  for_each_tile(coords.size(), [&](std::size_t k) {
    const Rect part = Rect::intersect(Rect::of_tile(coords[k]), r);
    if (part.empty()) return;
    const std::size_t m = std::size_t(part.width()) * c;
    auto source_row = [&](int64_t y) {
      return values.data() + ((std::size_t(y - r.y0) * w) + std::size_t(int64_t(part.x0) - r.x0)) * c;
    };
    // Since the part is the whole tile, appending its 256 rows in order builds exactly the tile's
    // bytes, and storing through the task's own reserved entry means no map insertion happens on
    // the pool.
    if (fresh[k]) {
      auto tile = std::make_shared<Tile>();
      tile->bytes.reserve(tile_bytes);
      for (int64_t y = part.y0; y < part.y1; ++y) {
        const auto* src = reinterpret_cast<const uint8_t*>(source_row(y));
        tile->bytes.insert(tile->bytes.end(), src, src + m * 4);
      }
      *fresh[k] = std::move(tile);
      return;
    }
    uint8_t* bytes = dst[k];
    for (int64_t y = part.y0; y < part.y1; ++y) {
      const float* src = source_row(y);
      const std::size_t s0 = ((std::size_t(y & 255) << 8) + std::size_t(part.x0 & 255)) * c;
      if (raw) {
        std::memcpy(bytes + s0 * 4, src, m * 4);
      } else {
        for (std::size_t i = 0; i < m; ++i) write_sample(bytes, format_.sample, s0 + i, src[i]);
      }
    }
  });
}

TileRef Surface::new_default_tile() const {
  auto tile = std::make_shared<Tile>();
  const std::size_t pb = default_.size();
  // A zero default fills the tile with assign; any other default is replicated pixel by pixel.
  if (std::all_of(default_.begin(), default_.end(), [](uint8_t b) { return b == 0; })) {
    tile->bytes.assign(kTilePixels * pb, 0);
  } else {
    tile->bytes.resize(kTilePixels * pb);
    for (std::size_t i = 0; i < kTilePixels; ++i) std::memcpy(tile->bytes.data() + i * pb, default_.data(), pb);
  }
  return tile;
}

uint8_t* Surface::tile_mut(int32_t tx, int32_t ty) {
  auto [it, inserted] = tiles_.try_emplace(TileCoord{tx, ty});
  // An absent coordinate gets a default tile; a tile whose count shows another holder, such as a
  // copied surface or a take_tiles result, is replaced by a private copy so the other holder sees
  // no change.
  if (inserted) {
    it->second = new_default_tile();
  } else if (it->second.use_count() > 1) {
    // Shared with another surface: write into a private copy.
    it->second = std::make_shared<Tile>(*it->second);
  }
  return it->second->bytes.data();
}

void Surface::prune() {
  const std::size_t pb = default_.size();
  for (auto it = tiles_.begin(); it != tiles_.end();) {
    const std::vector<uint8_t>& b = it->second->bytes;
    bool all_default = true;
    // Compares pixel by pixel against the default and stops at the first difference; a tile equal
    // everywhere is erased, which reads the same.
    for (std::size_t i = 0; i < kTilePixels && all_default; ++i)
      all_default = std::memcmp(b.data() + i * pb, default_.data(), pb) == 0;
    it = all_default ? tiles_.erase(it) : std::next(it);
  }
}

std::vector<std::pair<TileCoord, TileRef>> Surface::take_tiles(const Rect& r) {
  std::vector<std::pair<TileCoord, TileRef>> out;
  TileRef shared_default;
  for (const TileCoord& t : Rect::tiles(r)) {
    auto it = tiles_.find(t);
    if (it != tiles_.end()) {
      out.emplace_back(t, std::move(it->second));
      tiles_.erase(it);
    } else {
      // Every absent coordinate in this call gets the same default tile, allocated at most once;
      // after put_tiles those entries still share it, so tile_mut copies before writing.
      if (!shared_default) shared_default = new_default_tile();
      out.emplace_back(t, shared_default);
    }
  }
  return out;
}

void Surface::put_tiles(std::vector<std::pair<TileCoord, TileRef>> tiles) {
  // A tile already at the coordinate is replaced.
  for (auto& [coord, tile] : tiles) tiles_[coord] = std::move(tile);
}

std::array<float, 4> to_rgba(const PixelFormat& format, const float* p) {
  const std::size_t cc = format.colour_channels();
  // Alpha, when present, follows the colour channels; otherwise the pixel is opaque.
  const float alpha = format.has_alpha ? p[cc] : 1.0f;
  switch (format.model) {
    case 0:
    case 1:
    case 7:
      return {p[0], p[0], p[0], alpha};
    case 5: {
      // Stored 0..1 channels are scaled to L 0..100 and a, b -128..127: {0.5, 128/255, 128/255}
      // becomes L 50, a 0, b 0.
      auto rgb = ornifex_color::convert::lab_to_srgb(p[0] * 100.0f, p[1] * 255.0f - 128.0f, p[2] * 255.0f - 128.0f);
      return {rgb[0], rgb[1], rgb[2], alpha};
    }
    case 4: {
      if (auto* t = ornifex_color::convert::cmyk_to_srgb_transform()) {
        float rgb[3];
        t->eval(p, rgb);
        return {rgb[0], rgb[1], rgb[2], alpha};
      }
      // Without a transform the plain formula applies: c = m = y = 0 and k = 0.5 give grey 0.5.
      const float c = p[0], m = p[1], y = p[2], k = p[3];
      return {(1.0f - c) * (1.0f - k), (1.0f - m) * (1.0f - k), (1.0f - y) * (1.0f - k), alpha};
    }
    default:
      return {p[0], p[1], p[2], alpha};
  }
}

std::size_t from_rgba_into(bool has_alpha, uint8_t model, const std::array<float, 4>& rgba, float* out) {
  const float R = rgba[0], G = rgba[1], B = rgba[2];
  std::size_t n = 0;
  switch (model) {
    case 0:
    case 1:
    case 7:
      out[n++] = ornifex_color::luma601(R, G, B);
      break;
    case 5: {
      auto lab = ornifex_color::convert::srgb_to_lab(R, G, B);
      out[n++] = lab[0] / 100.0f;
      out[n++] = (lab[1] + 128.0f) / 255.0f;
      out[n++] = (lab[2] + 128.0f) / 255.0f;
      break;
    }
    case 4: {
      if (auto* t = ornifex_color::convert::srgb_to_cmyk_transform()) {
        // Clamp to 0..1; NaN fails both tests and stays NaN.
        auto cl = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
        const float in[3] = {cl(R), cl(G), cl(B)};
        t->eval(in, out);
        n = 4;
        break;
      }
      // Maximum that ignores a NaN operand.
      auto mx = [](float a, float b) { return a != a ? b : (b != b ? a : (a > b ? a : b)); };
      const float k = 1.0f - mx(mx(R, G), B);
      // Near black the divisor 1 - k is almost zero, so the pixel becomes pure K.
      if (k >= 0.999999f) {
        out[0] = 0.0f, out[1] = 0.0f, out[2] = 0.0f, out[3] = 1.0f;
      } else {
        // For R 1, G 0.5, B 0 the maximum is 1, so k = 0 and C, M, Y are 0, 0.5, 1.
        out[0] = (1.0f - R - k) / (1.0f - k);
        out[1] = (1.0f - G - k) / (1.0f - k);
        out[2] = (1.0f - B - k) / (1.0f - k);
        out[3] = k;
      }
      n = 4;
      break;
    }
    default:
      out[n++] = R, out[n++] = G, out[n++] = B;
      break;
  }
  if (has_alpha) out[n++] = rgba[3];
  return n;
}

std::vector<float> from_rgba(const PixelFormat& format, const std::array<float, 4>& rgba) {
  // Five floats cover the widest result: four CMYK channels plus alpha.
  float buf[5];
  const std::size_t n = from_rgba_into(format.has_alpha != 0, format.model, rgba, buf);
  return std::vector<float>(buf, buf + n);
}

}  // namespace ornifex_raster
