/*
 * Connects script calls to the colour and tone operations in ops::color, plus alpha
 * premultiplication from ops::composition. Each function hands in_place a lambda that runs one
 * operation on the RgbaFloatImage, and returns whatever string in_place answers. The lambdas
 * capture the arguments by reference, which works because in_place runs them before it returns.
 * adjust_alpha is the only function that reshapes an argument: it turns the script's number list
 * into an optional rectangle.
 */
#include "js/ops_color.h"

#include <optional>

#include "js/ops.h"
#include "ops/color/color.h"
#include "ops/composite/composition.h"

namespace js::ops {

namespace color = ::ops::color;

std::string brightness(JsImage& image, float factor) {
  return in_place(image, [&](RgbaFloatImage& im) { color::brightness(im, factor); });
}
// contrast and the other one-factor functions pass the factor on unchanged; any range handling
// belongs to the ops::color function.
std::string contrast(JsImage& image, float factor) {
  return in_place(image, [&](RgbaFloatImage& im) { color::contrast(im, factor); });
}
std::string invert(JsImage& image) {
  return in_place(image, [](RgbaFloatImage& im) { color::invert(im); });
}
std::string grayscale(JsImage& image) {
  return in_place(image, [](RgbaFloatImage& im) { color::grayscale(im); });
}
// This is the only adapter here that calls outside ops::color. It uses the composition module's
// premultiplication on the same float image.
std::string premultiply_alpha(JsImage& image) {
  return in_place(image, [](RgbaFloatImage& im) { ::ops::composition::premultiply_alpha(im); });
}
std::string saturation(JsImage& image, float factor) {
  return in_place(image, [&](RgbaFloatImage& im) { color::saturation(im, factor); });
}
std::string hue(JsImage& image, float degrees) {
  return in_place(image, [&](RgbaFloatImage& im) { color::hue(im, degrees); });
}
std::string vignette(JsImage& image, float strength) {
  return in_place(image, [&](RgbaFloatImage& im) { color::vignette(im, strength); });
}
std::string threshold(JsImage& image, float value) {
  return in_place(image, [&](RgbaFloatImage& im) { color::threshold(im, value); });
}
std::string smoothstep(JsImage& image, float lo, float hi) {
  return in_place(image, [&](RgbaFloatImage& im) { color::smoothstep(im, lo, hi); });
}
std::string tint(JsImage& image, float r, float g, float b, float strength) {
  return in_place(image, [&](RgbaFloatImage& im) { color::tint(im, r, g, b, strength); });
}
// The four jitter amounts pass through in the script's order: brightness, contrast, saturation,
// then hue.
std::string color_jitter(JsImage& image, float brightness, float contrast, float saturation,
                         float hue) {
  return in_place(image, [&](RgbaFloatImage& im) {
    color::color_jitter(im, brightness, contrast, saturation, hue);
  });
}
std::string adjust_alpha(JsImage& image, float value, int32_t mode, const std::vector<float>& rect) {
  std::optional<color::AlphaRect> r;
  // Only the length is checked. The four numbers are copied as they are, with no range check, so
  // negative or oversized fractions go on to the operation unchanged.
  if (rect.size() == 4) r = color::AlphaRect{rect[0], rect[1], rect[2], rect[3]};
  // color::adjust_alpha takes its arguments in a different order from this function: mode first,
  // then the optional rectangle, and the value last.
  return in_place(image, [&](RgbaFloatImage& im) { color::adjust_alpha(im, mode, r, value); });
}
std::string remove_white_background(JsImage& image, float threshold, float feather) {
  return in_place(image,
                  [&](RgbaFloatImage& im) { color::remove_white_background(im, threshold, feather); });
}
std::string shadows_highlights(JsImage& image, float shadows, float highlights) {
  return in_place(image,
                  [&](RgbaFloatImage& im) { color::shadows_highlights(im, shadows, highlights); });
}

}  // namespace js::ops
