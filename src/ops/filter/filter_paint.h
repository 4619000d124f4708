#pragma once
// Painterly and stylizing operations of ops::filter. Each changes the image in
// place and reports nothing: an argument outside an operation's working range,
// or an image too small for it, leaves the image unchanged.
#include <cstdint>

#include "ops/image/rgba_image.h"

namespace ops::filter {

void kuwahara(RgbaFloatImage& image, uint64_t radius);
void anisotropic_kuwahara(RgbaFloatImage& image, uint64_t radius);
void orientation_field(RgbaFloatImage& image, float smooth_sigma);
void oil_paint(RgbaFloatImage& image, uint64_t radius, uint64_t levels);
void pencil_sketch(RgbaFloatImage& image, float strength);
void pixelate(RgbaFloatImage& image, uint64_t size);
void dither(RgbaFloatImage& image);

}  // namespace ops::filter
