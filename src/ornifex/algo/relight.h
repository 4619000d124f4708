#pragma once
// Relight: estimates the existing soft lighting as a blurred Rec. 709 luma,
// divides it out and applies a new directional light with a warm or cool
// tint. The blur grows with the canvas, and large areas are worked in row
// bands so that the working buffers stay bounded.
#include <cstdint>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::relight {

struct RelightParams {
  float angle = 45.0f;      // degrees, counter-clockwise on screen from +x
  float elevation = 40.0f;  // degrees
  float intensity = 40.0f;
  float ambient = 55.0f;
  float warmth = 0.0f;
  float softness = 25.0f;
};

// The blur of the illumination estimate, the gradient step and the source
// margin they need, for a canvas.
struct Reach {
  float sigma;
  int32_t step;
  int64_t margin;
};
Reach reach_for(const Rect& bounds, float softness);

// The pixels of one relit rect cost at most this many working pixels
// (margins included) before the area is cut into bands.
inline constexpr int64_t kBandPixels = 8'000'000;

std::vector<float> relight(const Image& source, const Rect& area, const TileContext& ctx, const RelightParams& p,
                           int64_t band_pixels = kBandPixels);

// Relights band into out (the area's pixels, row-major from area's origin).
void relight_rect(std::vector<float>& out, const Rect& area, const Image& source, const Rect& band, uint8_t model,
                  bool alpha, const RelightParams& p, int32_t step, float sigma);

}  // namespace ornifex_algo::relight
