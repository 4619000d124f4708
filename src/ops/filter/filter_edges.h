#pragma once
// Sharpening, edge detection and morphology of ops::filter. Each changes the
// image in place and reports nothing: an argument outside an operation's
// working range, or an image too small for it, leaves the image unchanged.
#include <cstdint>
#include <span>

#include "base/result.h"
#include "ops/image/rgba_image.h"

namespace ops::filter {

// 3x3 Laplacian sharpening; needs at least 3x3 pixels and a finite amount.
void sharpen(RgbaFloatImage& image, float amount);
// Correlates R, G, B with a kw x kh kernel (row-major, anchor at column kw/2
// and row kh/2); clamps to 0..1, keeps alpha. Refuses, changing nothing, a
// kernel that does not hold exactly kw x kh values and one too large for the
// image's work limit; an empty image is left as it is.
quiba::Status convolve(RgbaFloatImage& image, std::span<const float> kernel, uint64_t kw, uint64_t kh);
void sobel(RgbaFloatImage& image);
// Two-threshold edge map (0, 0.5, 1) of the red channel after a Gaussian of
// sigma 1; the result is opaque.
void canny(RgbaFloatImage& image, float low, float high);
void erode(RgbaFloatImage& image, uint64_t size);
void dilate(RgbaFloatImage& image, uint64_t size);
// Grey distance to a reference of the same size; another size changes nothing.
void difference_map(RgbaFloatImage& image, const RgbaFloatImage& reference);

}  // namespace ops::filter
