#pragma once
// Sharpening, edge detection and morphology of ops::filter. Each changes the
// image in place. An argument outside an operation's working range is refused
// with a message and leaves the image unchanged; an image too small for an
// operation is left as it is without one.
#include <cstdint>
#include <span>

#include "base/result.h"
#include "ops/image/rgba_image.h"

namespace ops::filter {

// 3x3 Laplacian sharpening; needs at least 3x3 pixels and a finite amount.
quiba::Status sharpen(RgbaFloatImage& image, float amount);
// Correlates R, G, B with a kw x kh kernel (row-major, anchor at column kw/2
// and row kh/2); clamps to 0..1, keeps alpha. Refuses, changing nothing, a
// kernel that does not hold exactly kw x kh values, one with a weight that is
// NaN or infinite, and one too large for the image's work limit; an empty
// image is left as it is.
quiba::Status convolve(RgbaFloatImage& image, std::span<const float> kernel, uint64_t kw, uint64_t kh);
void sobel(RgbaFloatImage& image);
// Two-threshold edge map (0, 0.5, 1) of the red channel after a Gaussian of
// sigma 1; the result is opaque.
void canny(RgbaFloatImage& image, float low, float high);
// Minimum / maximum over the square window of side size (a negative size
// reads as 0: the window of one pixel).
quiba::Status erode(RgbaFloatImage& image, uint64_t size);
quiba::Status dilate(RgbaFloatImage& image, uint64_t size);
// Grey distance to a reference of the same size; another size changes nothing.
void difference_map(RgbaFloatImage& image, const RgbaFloatImage& reference);

}  // namespace ops::filter
