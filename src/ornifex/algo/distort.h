#pragma once
// The geometric warps: every output pixel takes a bilinear sample of the
// source at a position computed from its own, so they need the whole canvas
// as their source tile.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::distort {

// Rotation by angle degrees at the centre, falling to none at the rim of the
// inscribed circle.
std::vector<float> twirl(const Image& image, const Rect& area, const TileContext& ctx, float angle);
// Positive amounts draw the content towards the centre, negative push it out.
std::vector<float> pinch(const Image& image, const Rect& area, const TileContext& ctx, float amount);
// Mode 0 bulges (or for negative amounts pinches) inside the inscribed
// circle, 1 only horizontally, 2 only vertically.
std::vector<float> spherize(const Image& image, const Rect& area, const TileContext& ctx, uint8_t mode, float amount);

struct WaveParams {
  float wavelength_min = 10.0f, wavelength_max = 120.0f;
  float amplitude_min = 5.0f, amplitude_max = 35.0f;
  uint32_t generators = 5;
  uint32_t seed = 0;
  uint8_t type = 0;             // 0 sine, 1 triangle, 2 square
  uint8_t undefined_areas = 0;  // 0 wrap, 1 repeat, 2 transparent
};
// The mean of up to 64 seeded waves shifts each pixel.
std::vector<float> wave(const Image& image, const Rect& area, const TileContext& ctx, const WaveParams& p);
// Size 0, 1, 2: small, medium, large ripples.
std::vector<float> ripple(const Image& image, const Rect& area, const TileContext& ctx, uint8_t size, float amount);
// Mode 1: polar to rectangular; anything else rectangular to polar.
std::vector<float> polar(const Image& image, const Rect& area, const TileContext& ctx, uint8_t mode);

}  // namespace ornifex_algo::distort

namespace ornifex_algo::distort2 {

// A displacement map: a view of samples (`channels` floats a pixel, row by
// row) that whoever attaches it keeps alive and unchanged while the filter
// runs. The map is not copied: on the flat route a whole-source filter
// computes every tile before it writes any, so the map may even be the
// buffer being filtered.
struct DisplaceMap {
  const float* samples = nullptr;
  int32_t width = 0, height = 0;
  std::size_t channels = 0;
  bool empty() const { return !samples || width <= 0 || height <= 0 || channels == 0; }
  const float* px(int32_t x, int32_t y) const {
    return samples + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * channels;
  }
};

// Without a map (or with an empty one) the area comes back unchanged. Fit 0
// tiles the map, 1 stretches it over the canvas; undefined areas 0 wrap, 1
// repeat the edge, 2 are transparent.
std::vector<float> displace(const Image& image, const Rect& area, const TileContext& ctx, float horizontal,
                            float vertical, uint8_t fit, uint8_t undefined_areas, const DisplaceMap& map);
// Shifts each row sideways by the curve through the points (t: fraction of
// the height, offset: fraction of half the width).
std::vector<float> shear(const Image& image, const Rect& area, const TileContext& ctx,
                         const std::vector<std::pair<float, float>>& points, uint8_t undefined_areas);
// Style 0 around the centre, 1 out from the centre, 2 pond ripples.
std::vector<float> zigzag(const Image& image, const Rect& area, const TileContext& ctx, uint8_t style, float amount,
                          float ridges);

// The cubic Hermite curve through points sorted by t, with Catmull-Rom
// tangents on their uneven spacing; flat beyond the ends.
float curve_at(const std::vector<std::pair<float, float>>& points, float t);

}  // namespace ornifex_algo::distort2
