#pragma once
// Per-pixel tone and colour adjustments. Every operation changes the image in
// place, keeps alpha unless it says otherwise and never clamps unless it says
// so: values outside 0..1 pass through. None of them fails; non-finite
// arguments run through the formulas. Rows run in parallel on the shared pool;
// each pixel depends only on itself and on values computed before the pass, so
// results do not depend on the thread count.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "ops/image/rgba_image.h"

namespace ops::color {

// How adjust_alpha combines the value with a pixel's alpha. Other codes leave
// alpha unchanged.
enum class AlphaMode : int32_t { Set = 0, Mul = 1, Add = 2 };

// Rectangle of adjust_alpha in fractions of the image width (x, w) and height (y, h).
struct AlphaRect {
  float x = 0, y = 0, w = 0, h = 0;
};

// Column and row spans [x0, x1) x [y0, y1) that a rectangle covers on a W x H image.
struct PixelSpan {
  uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
PixelSpan alpha_rect_span(const AlphaRect& rect, uint32_t width, uint32_t height);

// Mean of all R, G, B values: one 32-bit float sum in pixel order of
// (R + G) + B, divided by 3 x pixel count. NaN for an empty image.
float contrast_pivot(const RgbaFloatImage& image);

void brightness(RgbaFloatImage& image, float factor);
void contrast(RgbaFloatImage& image, float factor);
void saturation(RgbaFloatImage& image, float factor);
void hue(RgbaFloatImage& image, float degrees);
void invert(RgbaFloatImage& image);
void grayscale(RgbaFloatImage& image);
// R = G = B = 1 where luma >= value, else 0; alpha becomes 1.
void threshold(RgbaFloatImage& image, float value);
// Smooth step of each channel from lo to hi (the span hi - lo is taken in 32-bit floats).
void smoothstep(RgbaFloatImage& image, float lo, float hi);
// Luma-weighted lift; results clamped to 0..1.
void shadows_highlights(RgbaFloatImage& image, float shadows, float highlights);
// Mix toward (r, g, b) by strength clamped to 0..1; results clamped to 0..1.
void tint(RgbaFloatImage& image, float r, float g, float b, float strength);
// Lowers alpha of bright pixels; colour kept.
void remove_white_background(RgbaFloatImage& image, float threshold, float feather);
void vignette(RgbaFloatImage& image, float strength);
// mode is an AlphaMode code; without a rectangle every pixel is touched.
void adjust_alpha(RgbaFloatImage& image, int32_t mode, const std::optional<AlphaRect>& rect,
                  float value);
// adjust_alpha as scripts call it: a list of exactly four numbers is the
// rectangle x, y, w, h in fractions of the image size; any other length (the
// empty list included) means the whole image.
void adjust_alpha_listed(RgbaFloatImage& image, float value, int32_t mode, std::span<const float> rect);

// A source of uniformly distributed 32-bit words.
using WordSource = std::function<uint32_t()>;

// Value in [low, high) from one word: the top 23 bits as a float in [1, 2),
// minus 1, times (high - low), plus low.
float uniform_from_word(uint32_t word, float low, float high);

// Random brightness, contrast, saturation and hue steps in that order, each only
// when its magnitude is above 0; one word is drawn per step run. Magnitudes whose
// range cannot be sampled (empty in 32-bit floats, or of infinite width) skip
// their step without drawing. The first form draws from the calling thread's
// generator.
void color_jitter(RgbaFloatImage& image, float brightness, float contrast, float saturation,
                  float hue);
void color_jitter(RgbaFloatImage& image, float brightness, float contrast, float saturation,
                  float hue, const WordSource& next_word);

}  // namespace ops::color
