// The colour and tone natives: each row binds an ops::color operation that
// changes an image handle's pixels in place; the native answers "" or the
// handle's message ("invalid image handle {}", or the shape message of a
// broken image, whose values stay as they are).
#include "js/natives.h"
#include "ops/color/color.h"
#include "ops/color/tone.h"
#include "ops/composite/composition.h"

namespace quiba::js::natives {
namespace {
namespace color = ::ops::color;
// color_jitter from the calling thread's generator.
using JitterFn = void (*)(::ops::RgbaFloatImage&, float, float, float, float);
}  // namespace

QUIBA_NATIVES(color) = {
    native<&color::brightness>("_brightness", 33),
    native<&color::contrast>("_contrast", 34),
    native<&color::invert>("_invert", 35),
    native<&color::grayscale>("_grayscale", 36),
    native<&::ops::composition::premultiply_alpha>("_premultiplyAlpha", 37),
    native<&color::saturation>("_saturation", 38),
    native<&color::hue>("_hue", 39),
    native<&color::vignette>("_vignette", 40),
    native<&color::threshold>("_threshold", 41),
    native<&color::smoothstep>("_smoothstep", 42),
    native<&color::sepia>("_sepia", 43),
    native<&color::remove_white_background>("_removeWhiteBackground", 44),
    native<static_cast<JitterFn>(&color::color_jitter)>("_colorJitter", 51),
    native<&color::tint>("_tint", 52),
    native<&color::adjust_alpha_listed>("_adjustAlpha", 53),
    native<&color::posterize>("_posterize", 65),
    native<&color::solarize>("_solarize", 68),
    native<&color::shadows_highlights>("_shadowsHighlights", 77),
};

}  // namespace quiba::js::natives
