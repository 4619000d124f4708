#pragma once
// Painterly and stylizing operations of ops::filter. Each changes the image in
// place. An argument outside an operation's working range is refused with a
// message and leaves the image unchanged; an image too small for an operation
// is left as it is without one.
#include <cstdint>

#include "base/result.h"

#include "ops/image/rgba_image.h"

namespace ops::filter {

quiba::Status kuwahara(RgbaFloatImage& image, uint64_t radius);
quiba::Status anisotropic_kuwahara(RgbaFloatImage& image, uint64_t radius);
// A sigma that is not a number smooths nothing.
quiba::Status orientation_field(RgbaFloatImage& image, float smooth_sigma);
// A negative radius reads as 0.
quiba::Status oil_paint(RgbaFloatImage& image, uint64_t radius, uint64_t levels);
quiba::Status pencil_sketch(RgbaFloatImage& image, float strength);
void pixelate(RgbaFloatImage& image, uint64_t size);
void dither(RgbaFloatImage& image);

}  // namespace ops::filter
