#pragma once
// The blur-gallery filters. Tilt-Shift, Iris Blur and Field Blur give every
// pixel its own Gaussian sigma and blend a stack of seven uniformly blurred
// copies by it; Spin Blur and Path Blur average bilinear samples along an arc
// about a pin or along the direction of nearby motion paths.
//
// Positions are fractions of the bounds rect; lengths of pins are fractions
// of its shorter side N; pixel (x, y) is evaluated at its centre.
#include <functional>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::gallery {

// A pin made ready for one call: pixels, radians and the shape exponent.
struct PreparedIris {
  float cx, cy, rx, ry, sin_a, cos_a, exponent, feather, sigma;
  static PreparedIris make(const IrisPin& pin, const Rect& bounds);
  // The pin's sigma for a pixel centre: 0 in the feathered core, rising to
  // the full sigma at the rim and beyond.
  float sigma_at(float px, float py) const;
};

// Blends the blurred copies of the tile by each pixel's sigma (clamped to
// 0..max_sigma), sigma_of taking a pixel's integer surface coordinates.
std::vector<float> variable_blur(const Image& tile, const Rect& out, bool alpha, float max_sigma,
                                 const std::function<float(int32_t, int32_t)>& sigma_of);

std::vector<float> tilt_shift(const Image& tile, const Rect& out, const TileContext& ctx, float blur, float center_x,
                              float center_y, float angle, float focus, float transition);
std::vector<float> iris(const Image& tile, const Rect& out, const TileContext& ctx, const std::vector<IrisPin>& pins);
std::vector<float> field(const Image& tile, const Rect& out, const TileContext& ctx, const std::vector<FieldPin>& pins);
std::vector<float> spin(const Image& tile, const Rect& out, const TileContext& ctx, const std::vector<SpinPin>& pins);
std::vector<float> path(const Image& tile, const Rect& out, const TileContext& ctx, const std::vector<BlurPath>& paths);

}  // namespace ornifex_algo::gallery
