#pragma once
// Colour conversions of single pixels: Rec. 601 luma, sRGB <-> CIELAB (D50),
// and the process-wide CMYK transforms.
#include <array>
#include <functional>

namespace ornifex_color {

// Rec. 601 luma of an RGB triple, not clamped. The one place these weights live
// in the filter library.
inline float luma601(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

namespace convert {

// sRGB (0..1, not clamped) to L, a, b relative to D50.
std::array<float, 3> srgb_to_lab(float r, float g, float b);
// L, a, b to sRGB, clamped to 0..1 before encoding.
std::array<float, 3> lab_to_srgb(float l, float a, float b);

// One pixel through a colour transform: `in` holds the input channels, `out`
// receives the output channels (CMYK -> sRGB: 4 -> 3, sRGB -> CMYK: 3 -> 4).
struct PixelTransform {
  std::function<void(const float* in, float* out)> eval;
};

// The process-wide transforms, built once on first use (thread-safe). None
// when a direction cannot be built; the pixel conversions then use their own
// formulas for the life of the process.
const PixelTransform* cmyk_to_srgb_transform();
const PixelTransform* srgb_to_cmyk_transform();

}  // namespace convert
}  // namespace ornifex_color
