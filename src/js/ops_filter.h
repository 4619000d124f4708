#pragma once
// The neighbourhood filter adapters: each takes the image's values out of the
// handle's JsImage without copying, runs one ops::filter operation, puts the
// values back with the unchanged size and answers "" (or the take's message,
// leaving the image untouched).
//
// Sizes, radii, level counts and kernel sides arrive as the script's 32-bit
// integers and are widened with their sign to 64 bits: a negative one reaches
// the operation as a huge unsigned number, which the operations leave alone.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "js/image.h"

namespace js::ops {

// The seed of _addNoise: zero or a positive finite number is a seed, truncated
// toward zero (2^64 and above give the largest one); a negative, infinite or
// NaN seed means no seed (fresh noise).
std::optional<uint64_t> noise_seed(double seed);

// An int argument used as a size: widened with its sign, then unsigned.
inline uint64_t script_size(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

std::string gaussian_blur(JsImage& image, float sigma);
std::string anisotropic_blur(JsImage& image, float sigma_x, float sigma_y);
std::string box_blur(JsImage& image, int32_t size);
std::string motion_blur(JsImage& image, float angle_degrees, float length);
std::string median_blur(JsImage& image, int32_t radius);
std::string bilateral_blur(JsImage& image, int32_t diameter, float sigma_color, float sigma_space);
std::string kuwahara(JsImage& image, int32_t radius);
std::string anisotropic_kuwahara(JsImage& image, int32_t radius);
std::string pencil_sketch(JsImage& image, float strength);
std::string pixelate(JsImage& image, int32_t size);
std::string dither(JsImage& image);
std::string sobel(JsImage& image);
std::string canny(JsImage& image, float low, float high);
std::string sharpen(JsImage& image, float amount);
std::string dilate(JsImage& image, int32_t size);
std::string erode(JsImage& image, int32_t size);
std::string film_grain(JsImage& image, float amount);
// kind 0 Gaussian, 1 uniform, 2 Poisson (any other number Gaussian); colour
// gives every channel its own sample.
std::string add_noise(JsImage& image, int32_t kind, float sigma, bool colour, std::optional<uint64_t> seed);
std::string oil_paint(JsImage& image, int32_t radius, int32_t levels);
// Nothing changes unless the kernel holds exactly kw x kh values.
std::string convolve(JsImage& image, const std::vector<float>& kernel, int32_t kw, int32_t kh);
std::string non_local_means(JsImage& image, int32_t search_radius, int32_t patch_radius, float h);
std::string orientation_field(JsImage& image, float smooth_sigma);

}  // namespace js::ops
