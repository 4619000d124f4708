// The colour and tone natives: each row binds an ops::color operation that
// changes an image handle's pixels in place; the native answers "" or the
// handle's message ("invalid image handle {}", or the shape message of a
// broken image, whose values stay as they are). Operations that take numbers
// are bound in their checked form, which refuses a number that is not finite
// and leaves the image as it is.
#include "js/natives.h"
#include "ops/color/checked.h"
#include "ops/color/color.h"
#include "ops/color/tone.h"
#include "ops/composite/composition.h"

namespace quiba::js::natives {
namespace {
namespace color = ::ops::color;
namespace checked = ::ops::color::checked;
}  // namespace

QUIBA_NATIVES(color) = {
    native<&checked::brightness>("_brightness", 33),
    native<&checked::contrast>("_contrast", 34),
    native<&color::invert>("_invert", 35),
    native<&color::grayscale>("_grayscale", 36),
    native<&::ops::composition::premultiply_alpha>("_premultiplyAlpha", 37),
    native<&checked::saturation>("_saturation", 38),
    native<&checked::hue>("_hue", 39),
    native<&checked::vignette>("_vignette", 40),
    native<&checked::threshold>("_threshold", 41),
    native<&checked::smoothstep>("_smoothstep", 42),
    native<&color::sepia>("_sepia", 43),
    native<&checked::remove_white_background>("_removeWhiteBackground", 44),
    native<&checked::color_jitter>("_colorJitter", 51),
    native<&checked::tint>("_tint", 52),
    native<&checked::adjust_alpha_listed>("_adjustAlpha", 53),
    native<&checked::posterize>("_posterize", 65),
    native<&checked::solarize>("_solarize", 68),
    native<&checked::shadows_highlights>("_shadowsHighlights", 77),
};

}  // namespace quiba::js::natives
