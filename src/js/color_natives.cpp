#include "js/color_natives.h"

#include "js/handles.h"
#include "js/natives.h"
#include "js/ops.h"
#include "js/ops_color.h"
#include "js/ops_tone.h"

namespace js::natives {
namespace {

template <typename F>
std::string on_image(double id, F&& adapter) {
  JsImage* img = handles::image_ptr(handles::id_from_number(id));
  if (!img) return ops::invalid_image_handle(id);
  return adapter(*img);
}

}  // namespace

std::string brightness(double id, float factor) {
  return on_image(id, [&](JsImage& im) { return ops::brightness(im, factor); });
}
std::string contrast(double id, float factor) {
  return on_image(id, [&](JsImage& im) { return ops::contrast(im, factor); });
}
std::string invert(double id) {
  return on_image(id, [](JsImage& im) { return ops::invert(im); });
}
std::string grayscale(double id) {
  return on_image(id, [](JsImage& im) { return ops::grayscale(im); });
}
std::string premultiply_alpha(double id) {
  return on_image(id, [](JsImage& im) { return ops::premultiply_alpha(im); });
}
std::string saturation(double id, float factor) {
  return on_image(id, [&](JsImage& im) { return ops::saturation(im, factor); });
}
std::string hue(double id, float degrees) {
  return on_image(id, [&](JsImage& im) { return ops::hue(im, degrees); });
}
std::string vignette(double id, float strength) {
  return on_image(id, [&](JsImage& im) { return ops::vignette(im, strength); });
}
std::string threshold(double id, float value) {
  return on_image(id, [&](JsImage& im) { return ops::threshold(im, value); });
}
std::string smoothstep(double id, float lo, float hi) {
  return on_image(id, [&](JsImage& im) { return ops::smoothstep(im, lo, hi); });
}
std::string sepia(double id) {
  return on_image(id, [](JsImage& im) { return ops::sepia(im); });
}
std::string posterize(double id, float levels) {
  return on_image(id, [&](JsImage& im) { return ops::posterize(im, levels); });
}
std::string solarize(double id, float threshold) {
  return on_image(id, [&](JsImage& im) { return ops::solarize(im, threshold); });
}
std::string tint(double id, float r, float g, float b, float strength) {
  return on_image(id, [&](JsImage& im) { return ops::tint(im, r, g, b, strength); });
}
std::string color_jitter(double id, float brightness, float contrast, float saturation, float hue) {
  return on_image(id, [&](JsImage& im) {
    return ops::color_jitter(im, brightness, contrast, saturation, hue);
  });
}
std::string adjust_alpha(double id, float value, int32_t mode, const std::vector<float>& rect) {
  return on_image(id, [&](JsImage& im) { return ops::adjust_alpha(im, value, mode, rect); });
}
std::string remove_white_background(double id, float threshold, float feather) {
  return on_image(id, [&](JsImage& im) { return ops::remove_white_background(im, threshold, feather); });
}
std::string shadows_highlights(double id, float shadows, float highlights) {
  return on_image(id, [&](JsImage& im) { return ops::shadows_highlights(im, shadows, highlights); });
}

}  // namespace js::natives

namespace js::natives {
namespace {

using quiba::js::natives::NativeArgs;
using quiba::js::natives::NativeResult;

NativeResult brightness_native(NativeArgs& a) { return brightness(a.number(0), a.f32(1)); }
NativeResult contrast_native(NativeArgs& a) { return contrast(a.number(0), a.f32(1)); }
NativeResult invert_native(NativeArgs& a) { return invert(a.number(0)); }
NativeResult grayscale_native(NativeArgs& a) { return grayscale(a.number(0)); }
NativeResult premultiply_alpha_native(NativeArgs& a) { return premultiply_alpha(a.number(0)); }
NativeResult saturation_native(NativeArgs& a) { return saturation(a.number(0), a.f32(1)); }
NativeResult hue_native(NativeArgs& a) { return hue(a.number(0), a.f32(1)); }
NativeResult vignette_native(NativeArgs& a) { return vignette(a.number(0), a.f32(1)); }
NativeResult threshold_native(NativeArgs& a) { return threshold(a.number(0), a.f32(1)); }
NativeResult smoothstep_native(NativeArgs& a) { return smoothstep(a.number(0), a.f32(1), a.f32(2)); }
NativeResult sepia_native(NativeArgs& a) { return sepia(a.number(0)); }
NativeResult remove_white_background_native(NativeArgs& a) {
  return remove_white_background(a.number(0), a.f32(1), a.f32(2));
}
NativeResult color_jitter_native(NativeArgs& a) {
  return color_jitter(a.number(0), a.f32(1), a.f32(2), a.f32(3), a.f32(4));
}
NativeResult tint_native(NativeArgs& a) { return tint(a.number(0), a.f32(1), a.f32(2), a.f32(3), a.f32(4)); }
NativeResult adjust_alpha_native(NativeArgs& a) {
  return adjust_alpha(a.number(0), a.f32(1), a.i32(2), a.floats(3));
}
NativeResult posterize_native(NativeArgs& a) { return posterize(a.number(0), a.f32(1)); }
NativeResult solarize_native(NativeArgs& a) { return solarize(a.number(0), a.f32(1)); }
NativeResult shadows_highlights_native(NativeArgs& a) {
  return shadows_highlights(a.number(0), a.f32(1), a.f32(2));
}

}  // namespace

QUIBA_NATIVES(color) = {
    {"_brightness", &brightness_native},
    {"_contrast", &contrast_native},
    {"_invert", &invert_native},
    {"_grayscale", &grayscale_native},
    {"_premultiplyAlpha", &premultiply_alpha_native},
    {"_saturation", &saturation_native},
    {"_hue", &hue_native},
    {"_vignette", &vignette_native},
    {"_threshold", &threshold_native},
    {"_smoothstep", &smoothstep_native},
    {"_sepia", &sepia_native},
    {"_removeWhiteBackground", &remove_white_background_native},
    {"_colorJitter", &color_jitter_native},
    {"_tint", &tint_native},
    {"_adjustAlpha", &adjust_alpha_native},
    {"_posterize", &posterize_native},
    {"_solarize", &solarize_native},
    {"_shadowsHighlights", &shadows_highlights_native},
};

}  // namespace js::natives
