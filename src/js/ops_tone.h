#pragma once
// Tone operations whose algorithm belongs to the script bindings: sepia,
// solarize and posterize. Each runs on the calling thread, pixel by pixel,
// changes R, G, B in place and keeps alpha.
#include <string>

#include "js/image.h"
#include "ops/image/rgba_image.h"

namespace js::ops {

// Fixed sepia matrix from the old values; each result at most 1 (NaN becomes 1), no lower limit.
void sepia(::ops::RgbaFloatImage& image);

// Each of R, G, B greater than threshold becomes 1 - value.
void solarize(::ops::RgbaFloatImage& image, float threshold);

// levels below 2 change nothing; otherwise with k = levels - 1 each of R, G, B
// becomes round(value * k) / k, rounding half away from zero. levels is not
// rounded to an integer.
void posterize(::ops::RgbaFloatImage& image, float levels);

// The bindings themselves: take the handle's values, run the loop above, give
// them back; "" or the take's message (image untouched).
std::string sepia(JsImage& image);
std::string solarize(JsImage& image, float threshold);
std::string posterize(JsImage& image, float levels);

}  // namespace js::ops
