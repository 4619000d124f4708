#include "js/color_natives.h"

#include "js/handles.h"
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
