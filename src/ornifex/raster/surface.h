#pragma once
// The tiled raster of the filter library: a sparse map of 256 x 256 tiles,
// shared copy-on-write between surfaces, with a default pixel standing for
// every absent tile. A surface has no size; it covers the signed 32-bit plane.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ornifex/color/format.h"
#include "ornifex/geom/rect.h"

namespace ornifex_raster {

using ornifex_color::PixelFormat;
using ornifex_color::SampleType;
using ornifex_geom::Rect;
using ornifex_geom::TileCoord;

// Encoded samples of 256 x 256 pixels, row-major, channels interleaved.
struct Tile {
  std::vector<uint8_t> bytes;  // always 65,536 x pixel bytes
};
using TileRef = std::shared_ptr<Tile>;

// Text with which the process stops when a caller hands write_region a list
// that does not match its rect.
inline constexpr const char* kRegionLengthMismatch = "region data length mismatch";

class Surface {
 public:
  explicit Surface(uint32_t packed_format);
  static Surface with_default(uint32_t packed_format, const std::vector<float>& values);

  // Copies share every tile; no pixel data is copied until one side writes.
  Surface(const Surface&) = default;
  Surface& operator=(const Surface&) = default;
  Surface(Surface&&) noexcept = default;
  Surface& operator=(Surface&&) noexcept = default;
  Surface clone() const { return *this; }

  const PixelFormat& format() const { return format_; }
  std::size_t channels() const { return format_.channels(); }
  const std::vector<uint8_t>& default_bytes() const { return default_; }

  std::vector<float> default_pixel() const;
  std::vector<float> pixel(int32_t x, int32_t y) const;
  void read_pixel(int32_t x, int32_t y, float* out, std::size_t out_len) const;
  // width x height x channels floats, row-major. The rect's sample count
  // must be representable (ornifex_geom::sample_count); callers check it.
  std::vector<float> read_region(const Rect& r) const;
  void read_region_into(const Rect& r, std::vector<float>& out) const;
  // Stops the process with kRegionLengthMismatch when values.size() is not
  // width x height x channels.
  void write_region(const Rect& r, const std::vector<float>& values);
  // Exclusive access to one tile's samples (created from the default pixel
  // when absent, copied first when shared with another surface).
  uint8_t* tile_mut(int32_t tx, int32_t ty);
  void prune();
  std::vector<std::pair<TileCoord, TileRef>> take_tiles(const Rect& r);
  void put_tiles(std::vector<std::pair<TileCoord, TileRef>> tiles);

  // Inspection, for callers that care about sharing and sparseness.
  const std::map<TileCoord, TileRef>& tiles() const { return tiles_; }

 private:
  TileRef new_default_tile() const;
  void decode_into(const Rect& r, float* out) const;

  std::vector<uint8_t> default_;
  std::map<TileCoord, TileRef> tiles_;
  PixelFormat format_;
};

// Conversions between a pixel of a surface format and straight RGBA.
std::array<float, 4> to_rgba(const PixelFormat& format, const float* pixel);
std::vector<float> from_rgba(const PixelFormat& format, const std::array<float, 4>& rgba);
// Writes the pixel's channels to the start of out (at least 5 floats) and
// returns how many were written.
std::size_t from_rgba_into(bool has_alpha, uint8_t model, const std::array<float, 4>& rgba, float* out);

}  // namespace ornifex_raster
