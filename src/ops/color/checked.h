#pragma once
// The colour and tone operations as scripts reach them: every number they take
// must be finite. A NaN or infinite factor would write NaN or infinite values
// into every pixel, which later operations carry on and neighbourhood filters
// spread far beyond the pixels that held them. Such a call is refused with
// "{operation}: {argument} must be a finite number, got {value}" (the value as
// a script writes it: NaN, Infinity or -Infinity) and the image is left as it
// is. The operation names are the script methods'.
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "ops/image/rgba_image.h"

namespace ops::color::checked {

inline constexpr std::string_view kNotFinite = "{}: {} must be a finite number, got {}";

quiba::Status brightness(RgbaFloatImage& image, float factor);
quiba::Status contrast(RgbaFloatImage& image, float factor);
quiba::Status saturation(RgbaFloatImage& image, float factor);
quiba::Status hue(RgbaFloatImage& image, float degrees);
quiba::Status vignette(RgbaFloatImage& image, float strength);
quiba::Status threshold(RgbaFloatImage& image, float value);
quiba::Status smoothstep(RgbaFloatImage& image, float lo, float hi);
quiba::Status posterize(RgbaFloatImage& image, float levels);
quiba::Status solarize(RgbaFloatImage& image, float threshold);
quiba::Status tint(RgbaFloatImage& image, float r, float g, float b, float strength);
// From the calling thread's generator.
quiba::Status color_jitter(RgbaFloatImage& image, float brightness, float contrast, float saturation, float hue);
// The rectangle's entries are checked only when there are four of them (any
// other length means the whole image).
quiba::Status adjust_alpha_listed(RgbaFloatImage& image, float value, int32_t mode, std::span<const float> rect);
quiba::Status remove_white_background(RgbaFloatImage& image, float threshold, float feather);
quiba::Status shadows_highlights(RgbaFloatImage& image, float shadows, float highlights);

}  // namespace ops::color::checked
