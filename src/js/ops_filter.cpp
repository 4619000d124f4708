/*
 * Connects the script's neighbourhood filters to ops::filter. Each function wraps one filter call
 * in in_place, and every 32-bit integer size, radius, level count or kernel side first passes
 * through script_size. gaussian_blur has no operation of its own; it runs the anisotropic blur
 * with the same sigma on both axes. noise_seed is a separate helper that turns the script's
 * numeric seed into the optional seed that add_noise expects.
 */
#include "js/ops_filter.h"

#include <cmath>

#include "base/saturate.h"
#include "js/ops.h"
#include "ops/filter/filter_edges.h"
#include "ops/filter/filter_noise.h"
#include "ops/filter/filter_paint.h"
#include "ops/filter/filter_smooth.h"

namespace js::ops {

namespace filter = ::ops::filter;

std::optional<uint64_t> noise_seed(double seed) {
  // The negated comparison also rejects NaN, because every comparison with NaN is false. -infinity
  // already fails that test, so only +infinity reaches isinf. Examples: 0.0 gives seed 0, while
  // -0.5 and NaN both give nullopt.
  if (!(seed >= 0.0) || std::isinf(seed)) return std::nullopt;
  // sat_cast saturates instead of wrapping, so for example 3.9 becomes 3, and a huge finite seed
  // is capped at the largest uint64_t.
  return quiba::sat_cast<uint64_t>(seed);
}

std::string gaussian_blur(JsImage& image, float sigma) {
  // With equal sigmas on both axes, the anisotropic blur reduces to an ordinary Gaussian blur.
  return in_place(image, [&](RgbaFloatImage& im) { filter::anisotropic_blur(im, sigma, sigma); });
}
std::string anisotropic_blur(JsImage& image, float sigma_x, float sigma_y) {
  return in_place(image, [&](RgbaFloatImage& im) { filter::anisotropic_blur(im, sigma_x, sigma_y); });
}
std::string box_blur(JsImage& image, int32_t size) {
  // Worked value: size 5 reaches box_blur as 5, while -1 reaches it as 18446744073709551615.
  return in_place(image, [&](RgbaFloatImage& im) { filter::box_blur(im, script_size(size)); });
}
std::string motion_blur(JsImage& image, float angle_degrees, float length) {
  return in_place(image, [&](RgbaFloatImage& im) { filter::motion_blur(im, angle_degrees, length); });
}
std::string median_blur(JsImage& image, int32_t radius) {
  // The median filter gets a radius, not a window side. The converted number is passed as it is.
  return in_place(image, [&](RgbaFloatImage& im) { filter::median_blur(im, script_size(radius)); });
}
std::string bilateral_blur(JsImage& image, int32_t diameter, float sigma_color, float sigma_space) {
  return in_place(image, [&](RgbaFloatImage& im) {
    // Only the diameter is converted. The two sigmas stay float and pass through unchanged.
    filter::bilateral_blur(im, script_size(diameter), sigma_color, sigma_space);
  });
}
std::string kuwahara(JsImage& image, int32_t radius) {
  return in_place(image, [&](RgbaFloatImage& im) { filter::kuwahara(im, script_size(radius)); });
}
std::string anisotropic_kuwahara(JsImage& image, int32_t radius) {
  return in_place(image, [&](RgbaFloatImage& im) { filter::anisotropic_kuwahara(im, script_size(radius)); });
}
std::string pencil_sketch(JsImage& image, float strength) {
  return in_place(image, [&](RgbaFloatImage& im) { filter::pencil_sketch(im, strength); });
}
std::string pixelate(JsImage& image, int32_t size) {
  return in_place(image, [&](RgbaFloatImage& im) { filter::pixelate(im, script_size(size)); });
}
std::string dither(JsImage& image) {
  // dither, sobel and the other argument-free filters capture nothing, so their lambdas need no
  // capture list.
  return in_place(image, [](RgbaFloatImage& im) { filter::dither(im); });
}
std::string sobel(JsImage& image) {
  return in_place(image, [](RgbaFloatImage& im) { filter::sobel(im); });
}
std::string canny(JsImage& image, float low, float high) {
  return in_place(image, [&](RgbaFloatImage& im) { filter::canny(im, low, high); });
}
std::string sharpen(JsImage& image, float amount) {
  return in_place(image, [&](RgbaFloatImage& im) { filter::sharpen(im, amount); });
}
std::string dilate(JsImage& image, int32_t size) {
  return in_place(image, [&](RgbaFloatImage& im) { filter::dilate(im, script_size(size)); });
}
std::string erode(JsImage& image, int32_t size) {
  return in_place(image, [&](RgbaFloatImage& im) { filter::erode(im, script_size(size)); });
}
std::string film_grain(JsImage& image, float amount) {
  return in_place(image, [&](RgbaFloatImage& im) { filter::film_grain(im, amount); });
}
std::string add_noise(JsImage& image, int32_t kind, float sigma, bool colour, std::optional<uint64_t> seed) {
  // filter::add_noise takes colour and seed before sigma, so the order is rearranged here. kind
  // stays a signed int and does not go through script_size like the sizes do.
  return in_place(image, [&](RgbaFloatImage& im) { filter::add_noise(im, kind, colour, seed, sigma); });
}
std::string oil_paint(JsImage& image, int32_t radius, int32_t levels) {
  return in_place(image, [&](RgbaFloatImage& im) {
    // levels also goes through script_size, so a negative level count arrives as a huge unsigned
    // number, just like a negative radius.
    filter::oil_paint(im, script_size(radius), script_size(levels));
  });
}
std::string convolve(JsImage& image, const std::vector<float>& kernel, int32_t kw, int32_t kh) {
  return in_place(image, [&](RgbaFloatImage& im) {
    // The kernel's length travels with its pointer so the operation can compare it with kw times
    // kh. For example, nine values with kw 3 and kh 3 match, while an empty kernel passes length
    // 0.
    filter::convolve(im, kernel.data(), kernel.size(), script_size(kw), script_size(kh));
  });
}
std::string non_local_means(JsImage& image, int32_t search_radius, int32_t patch_radius, float h) {
  return in_place(image, [&](RgbaFloatImage& im) {
    // The two radii are converted. The filtering strength h stays float.
    filter::non_local_means(im, script_size(search_radius), script_size(patch_radius), h);
  });
}
std::string orientation_field(JsImage& image, float smooth_sigma) {
  return in_place(image, [&](RgbaFloatImage& im) { filter::orientation_field(im, smooth_sigma); });
}

}  // namespace js::ops
