#pragma once
// Compositing: blending a second image onto an image at a pixel offset,
// applying a luminance mask, and premultiplying colour by alpha. All three
// change the base image in place and read the second image only. Rows run in
// parallel on the shared pool.
#include <cstdint>
#include <optional>
#include <string>

#include "ops/image/rgba_image.h"

namespace ops::composition {

// Blend mode codes; any other code blends as Normal.
enum class BlendMode : uint32_t {
  Normal = 0,
  Screen = 1,
  Multiply = 2,
  Overlay = 3,
  SoftLight = 4,
  HardLight = 5,
  ColorDodge = 6,
  ColorBurn = 7,
  Difference = 8,
  Exclusion = 9,
  Over = 10,
};

inline constexpr const char* kMaskSizeMismatch = "Image and mask must have the same dimensions";

// Per-channel result of a separable mode (not Over) for base value a and top value b.
float blend_channel(uint32_t mode, float a, float b);

// Blends top onto base with its top-left corner at (x, y). factor is the
// opacity of the mode's result over the base pixel (for Over: the top image's
// opacity). Only the overlap changes; blending never fails.
void blend_at(RgbaFloatImage& base, const RgbaFloatImage& top, int32_t x, int32_t y, uint32_t mode,
              float factor);

// Multiplies all four channels of every pixel by the luma of the mask pixel.
// Returns kMaskSizeMismatch (image unchanged) when the sizes differ.
std::optional<std::string> mask(RgbaFloatImage& image, const RgbaFloatImage& mask_image);

// R, G, B multiplied by alpha; alpha kept.
void premultiply_alpha(RgbaFloatImage& image);

}  // namespace ops::composition
