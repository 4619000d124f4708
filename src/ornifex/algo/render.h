#pragma once
// The render filters: Fibers (a seeded fibre texture between two colours),
// Lens Flare (a flare of one of four lens presets, screened onto the image)
// and Lighting Effects (spot, point and infinite lights over an optional
// bump map taken from the image). Positions are anchored at the canvas
// bounds, so results do not depend on tiling.
#include <cstdint>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::render {

std::vector<float> fibers(const Image& source, const Rect& area, const TileContext& ctx, float variance,
                          float strength, uint32_t seed, const Colour& foreground, const Colour& background);

// Lens 0 zoom, 1 prime35, 2 prime105, 3 moviePrime; the centre as fractions
// of the canvas.
std::vector<float> lens_flare(const Image& source, const Rect& area, const TileContext& ctx, uint8_t lens,
                              float brightness, float centre_x, float centre_y);

struct LightingParams {
  uint8_t texture = 0;  // 0 none, 1 red, 2 green, 3 blue, 4 alpha, 5 luminance
  bool white_is_high = true;
  float gloss = 0.0f, metallic = 0.0f, exposure = 0.0f, ambience = 8.0f, height = 50.0f;
  std::vector<Light> lights;
};
std::vector<float> lighting(const Image& source, const Rect& area, const TileContext& ctx, const LightingParams& p);

}  // namespace ornifex_algo::render
