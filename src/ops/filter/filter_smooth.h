#pragma once
// Smoothing operations of ops::filter. Each changes the image in place and
// reports nothing: arguments outside an operation's working range leave the
// image unchanged. Sizes and radii are unsigned 64-bit numbers; a value with
// the top bit set (a negative script integer widened with its sign) reads as 0.
#include <cstdint>
#include <vector>

#include "ops/image/rgba_image.h"

namespace ops::filter {

// Normalised Gaussian taps of odd length (smallest odd >= 6 sigma, at least
// 3); the single weight 1 for sigma <= 0 (or not a number). Empty when the
// kernel would hold more than 2^24 taps (a huge or infinite sigma).
std::vector<float> build_gaussian_kernel(float sigma);

// Separable Gaussian on the values as they are (no alpha handling).
void anisotropic_blur_straight(RgbaFloatImage& image, float sigma_x, float sigma_y);
// Gaussian blur with separate sigmas; premultiplies internally when some
// alpha is below 1. Serves the plain Gaussian blur with sigma_x == sigma_y.
void anisotropic_blur(RgbaFloatImage& image, float sigma_x, float sigma_y);
// The plain Gaussian blur: anisotropic_blur with one sigma for both axes.
inline void gaussian_blur(RgbaFloatImage& image, float sigma) { anisotropic_blur(image, sigma, sigma); }
void box_blur(RgbaFloatImage& image, uint64_t size);
void median_blur(RgbaFloatImage& image, uint64_t radius);
void motion_blur(RgbaFloatImage& image, float angle_degrees, float length);
void bilateral_blur(RgbaFloatImage& image, uint64_t diameter, float sigma_color, float sigma_space);
void non_local_means(RgbaFloatImage& image, uint64_t search_radius, uint64_t patch_radius, float h);

// Separable Gaussian of a single-channel field of width * height values,
// row-major, in place. A field of another length is left unchanged.
void smooth_field(std::vector<float>& field, uint64_t width, uint64_t height, float sigma);

}  // namespace ops::filter
