#pragma once
// The colour and tone adapters: each takes the image's values out of the
// handle's JsImage without copying, runs one colour operation, puts the values
// back with the unchanged size and answers "" (or the take's message, leaving
// the image untouched).
#include <cstdint>
#include <string>
#include <vector>

#include "js/image.h"

namespace js::ops {

std::string brightness(JsImage& image, float factor);
std::string contrast(JsImage& image, float factor);
std::string invert(JsImage& image);
std::string grayscale(JsImage& image);
std::string premultiply_alpha(JsImage& image);
std::string saturation(JsImage& image, float factor);
std::string hue(JsImage& image, float degrees);
std::string vignette(JsImage& image, float strength);
std::string threshold(JsImage& image, float value);
// The span hi - lo is taken in 32-bit floats.
std::string smoothstep(JsImage& image, float lo, float hi);
std::string tint(JsImage& image, float r, float g, float b, float strength);
std::string color_jitter(JsImage& image, float brightness, float contrast, float saturation,
                         float hue);
// A list of exactly four numbers is the rectangle x, y, w, h in fractions of the
// image size; any other length (the empty list included) means the whole image.
std::string adjust_alpha(JsImage& image, float value, int32_t mode, const std::vector<float>& rect);
std::string remove_white_background(JsImage& image, float threshold, float feather);
std::string shadows_highlights(JsImage& image, float shadows, float highlights);

}  // namespace js::ops
