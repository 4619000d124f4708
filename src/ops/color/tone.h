#pragma once
// Tone operations: sepia, solarize and posterize. Each runs on the calling
// thread, pixel by pixel, changes R, G, B in place and keeps alpha.
#include "ops/image/rgba_image.h"

namespace ops::color {

// Fixed sepia matrix from the old values; each result at most 1 (NaN becomes 1), no lower limit.
void sepia(RgbaFloatImage& image);

// Each of R, G, B greater than threshold becomes 1 - value.
void solarize(RgbaFloatImage& image, float threshold);

// levels below 2 change nothing; otherwise with k = levels - 1 each of R, G, B
// becomes round(value * k) / k, rounding half away from zero. levels is not
// rounded to an integer.
void posterize(RgbaFloatImage& image, float levels);

}  // namespace ops::color
