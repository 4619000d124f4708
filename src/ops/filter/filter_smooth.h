#pragma once
// Smoothing operations of ops::filter. Each changes the image in place. An
// argument outside an operation's working range (a negative size, a sigma
// that is not finite, a window too large for the image) is refused with a
// message in the operation's script name and leaves the image unchanged;
// arguments that ask for no change (a sigma <= 0, a radius 0) succeed without
// one. Sizes and radii are unsigned 64-bit numbers; a value with the top bit
// set is a negative script integer widened with its sign.
#include <cstdint>
#include <vector>

#include "base/result.h"

#include "ops/image/rgba_image.h"

namespace ops::filter {

// Normalised Gaussian taps of odd length (smallest odd >= 6 sigma, at least
// 3); the single weight 1 for sigma <= 0 (or not a number). Empty when the
// kernel would hold more than 2^24 taps (a huge or infinite sigma).
std::vector<float> build_gaussian_kernel(float sigma);

// Separable Gaussian on the values as they are (no alpha handling).
quiba::Status anisotropic_blur_straight(RgbaFloatImage& image, float sigma_x, float sigma_y);
// Gaussian blur with separate sigmas; premultiplies internally when some
// alpha is below 1. A sigma <= 0 (or not a number while the other axis
// blurs) leaves its axis as it is.
quiba::Status anisotropic_blur(RgbaFloatImage& image, float sigma_x, float sigma_y);
// The plain Gaussian blur: anisotropic_blur with one sigma for both axes.
quiba::Status gaussian_blur(RgbaFloatImage& image, float sigma);
quiba::Status box_blur(RgbaFloatImage& image, uint64_t size);
quiba::Status median_blur(RgbaFloatImage& image, uint64_t radius);
quiba::Status motion_blur(RgbaFloatImage& image, float angle_degrees, float length);
// A negative diameter reads as 0 (a window of one pixel).
quiba::Status bilateral_blur(RgbaFloatImage& image, uint64_t diameter, float sigma_color, float sigma_space);
// A negative patch radius reads as 0.
quiba::Status non_local_means(RgbaFloatImage& image, uint64_t search_radius, uint64_t patch_radius, float h);

// Separable Gaussian of a single-channel field of width * height values,
// row-major, in place. A field of another length is left unchanged.
void smooth_field(std::vector<float>& field, uint64_t width, uint64_t height, float sigma);

}  // namespace ops::filter
