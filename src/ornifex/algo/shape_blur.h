#pragma once
// Shape Blur's aperture prepared once per run: the tile engine builds it
// before the first tile and every tile reads it.
#include <cstdint>
#include <optional>
#include <vector>

#include "ornifex/algo/blur2.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::shape_blur {

// The text a tile gives when its buffers cannot be held (or its sizes are out
// of range), instead of passing as an untouched image.
inline constexpr const char* kNoBuffers = "Shape Blur: not enough memory for the blur buffers";

struct Prepared {
  blur2::Spans spans;

  // The aperture of a shape code and radius (clamped to 0..1000; NaN is 0).
  static Prepared make(uint8_t shape, float radius);
  // The blurred pixels of out; empty for a tile without channels (or more
  // than 8) or an empty out; none when the tile is inconsistent, the sizes
  // exceed 2^29 samples, or a buffer cannot be reserved.
  std::optional<std::vector<float>> checked_run(const Image& tile, const Rect& out, const TileContext& ctx) const;
  // checked_run with none reported as kNoBuffers.
  TilePixels run(const Image& tile, const Rect& out, const TileContext& ctx) const;
};

}  // namespace ornifex_algo::shape_blur
