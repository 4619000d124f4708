#pragma once
// The colour and tone operations as scripts reach them, with the numbers as
// the script gave them. Every number must be finite: a NaN or infinite factor
// would write NaN or infinite values into every pixel, which later operations
// carry on and neighbourhood filters spread far beyond the pixels that held
// them. Such a call is refused with "{operation}: {argument} must be a finite
// number, got {value}" (the value as a script prints it) and the image is
// left as it is. Finite numbers are made the operation's 32-bit floats by one
// reader: an angle is first reduced modulo 360, a number beyond what the
// operation can use is taken as the largest it can (the float range for most,
// a half turn either way for the hue jitter), so no finite number reaches an
// operation as an infinity. The operation names are the script methods'.
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "ops/image/rgba_image.h"

namespace ops::color::checked {

inline constexpr std::string_view kNotFinite = "{}: {} must be a finite number, got {}";

quiba::Status brightness(RgbaFloatImage& image, double factor);
quiba::Status contrast(RgbaFloatImage& image, double factor);
quiba::Status saturation(RgbaFloatImage& image, double factor);
quiba::Status hue(RgbaFloatImage& image, double degrees);
quiba::Status vignette(RgbaFloatImage& image, double strength);
quiba::Status threshold(RgbaFloatImage& image, double value);
quiba::Status smoothstep(RgbaFloatImage& image, double lo, double hi);
quiba::Status posterize(RgbaFloatImage& image, double levels);
quiba::Status solarize(RgbaFloatImage& image, double threshold);
quiba::Status tint(RgbaFloatImage& image, double r, double g, double b, double strength);
// From the calling thread's generator.
quiba::Status color_jitter(RgbaFloatImage& image, double brightness, double contrast, double saturation, double hue);
// The rectangle's entries arrive as floats; they are checked only when there
// are four of them (any other length means the whole image): NaN is refused,
// an infinite entry reaches as far as the largest float.
quiba::Status adjust_alpha_listed(RgbaFloatImage& image, double value, int32_t mode, std::span<const float> rect);
quiba::Status remove_white_background(RgbaFloatImage& image, double threshold, double feather);
quiba::Status shadows_highlights(RgbaFloatImage& image, double shadows, double highlights);

}  // namespace ops::color::checked
