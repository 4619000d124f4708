#pragma once
// The second set of stylize filters: Diffuse, Tiles, Trace Contour, Wind and
// Extrude. The random ones draw every value from the stateless hash of
// absolute coordinates and the seed, so a pixel comes out the same whatever
// tile it falls in.
#include <cstdint>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::stylize2 {

// Mode 0 normal, 1 darken only, 2 lighten only, 3 anisotropic.
std::vector<float> diffuse(const Image& source, const Rect& tile, const TileContext& ctx, uint8_t mode,
                           uint32_t seed);

struct TilesParams {
  int32_t count = 10;
  float max_offset = 10.0f;  // per cent of a tile side
  uint8_t fill = 0;          // 0 background, 1 foreground, 2 inverse, 3 unaltered
  Colour foreground = kOpaqueBlack, background = kOpaqueWhite;
  uint32_t seed = 0;
};
// Square tiles along the shorter side of the bounds, each shifted at random;
// the source must be the whole image.
std::vector<float> tiles(const Image& source, const Rect& tile, const TileContext& ctx, const TilesParams& p);

// Marks, per colour channel, the pixels on one side of level (0..255) that
// touch the other side.
std::vector<float> trace_contour(const Image& source, const Rect& tile, const TileContext& ctx, float level,
                                 bool upper);

// Method 0 wind, 1 blast, 2 stagger; from_right: streaks come from the right.
std::vector<float> wind(const Image& source, const Rect& tile, const TileContext& ctx, uint8_t method,
                        bool from_right, uint32_t seed);

struct ExtrudeParams {
  bool pyramids = false;
  bool level_based = false;
  bool solid_front_faces = false;
  bool mask_incomplete_blocks = false;
  float size = 30.0f;
  float depth = 30.0f;
  uint32_t seed = 0;
};
// Square blocks raised toward the viewer in a perspective centred on the
// image, or lit four-sided pyramids.
std::vector<float> extrude(const Image& source, const Rect& tile, const TileContext& ctx, const ExtrudeParams& p);

}  // namespace ornifex_algo::stylize2
