#include "ops/color/checked.h"

#include <cmath>
#include <initializer_list>
#include <optional>

#include "base/fill.h"
#include "ops/color/color.h"
#include "ops/color/tone.h"

namespace ops::color::checked {
namespace {

struct NamedArg {
  std::string_view name;
  float value;
};

// A value that is not finite as a script writes it.
std::string_view script_spelling(float v) {
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-Infinity" : "Infinity";
}

quiba::Status finite_args(std::string_view op, std::initializer_list<NamedArg> args) {
  for (const NamedArg& a : args)
    if (!std::isfinite(a.value)) return quiba::fail(quiba::fill(kNotFinite, {op, a.name, script_spelling(a.value)}));
  return {};
}

}  // namespace

quiba::Status brightness(RgbaFloatImage& image, float factor) {
  QUIBA_TRY_STATUS(finite_args("brightness", {{"factor", factor}}));
  color::brightness(image, factor);
  return {};
}

quiba::Status contrast(RgbaFloatImage& image, float factor) {
  QUIBA_TRY_STATUS(finite_args("contrast", {{"factor", factor}}));
  color::contrast(image, factor);
  return {};
}

quiba::Status saturation(RgbaFloatImage& image, float factor) {
  QUIBA_TRY_STATUS(finite_args("saturation", {{"factor", factor}}));
  color::saturation(image, factor);
  return {};
}

quiba::Status hue(RgbaFloatImage& image, float degrees) {
  QUIBA_TRY_STATUS(finite_args("hue", {{"degrees", degrees}}));
  color::hue(image, degrees);
  return {};
}

quiba::Status vignette(RgbaFloatImage& image, float strength) {
  QUIBA_TRY_STATUS(finite_args("vignette", {{"strength", strength}}));
  color::vignette(image, strength);
  return {};
}

quiba::Status threshold(RgbaFloatImage& image, float value) {
  QUIBA_TRY_STATUS(finite_args("threshold", {{"value", value}}));
  color::threshold(image, value);
  return {};
}

quiba::Status smoothstep(RgbaFloatImage& image, float lo, float hi) {
  QUIBA_TRY_STATUS(finite_args("smoothstep", {{"lo", lo}, {"hi", hi}}));
  color::smoothstep(image, lo, hi);
  return {};
}

quiba::Status posterize(RgbaFloatImage& image, float levels) {
  QUIBA_TRY_STATUS(finite_args("posterize", {{"levels", levels}}));
  color::posterize(image, levels);
  return {};
}

quiba::Status solarize(RgbaFloatImage& image, float threshold) {
  QUIBA_TRY_STATUS(finite_args("solarize", {{"threshold", threshold}}));
  color::solarize(image, threshold);
  return {};
}

quiba::Status tint(RgbaFloatImage& image, float r, float g, float b, float strength) {
  QUIBA_TRY_STATUS(finite_args("tint", {{"r", r}, {"g", g}, {"b", b}, {"strength", strength}}));
  color::tint(image, r, g, b, strength);
  return {};
}

quiba::Status color_jitter(RgbaFloatImage& image, float brightness, float contrast, float saturation, float hue) {
  QUIBA_TRY_STATUS(finite_args("colorJitter", {{"brightness", brightness},
                                              {"contrast", contrast},
                                              {"saturation", saturation},
                                              {"hue", hue}}));
  color::color_jitter(image, brightness, contrast, saturation, hue);
  return {};
}

quiba::Status adjust_alpha_listed(RgbaFloatImage& image, float value, int32_t mode, std::span<const float> rect) {
  QUIBA_TRY_STATUS(finite_args("adjustAlpha", {{"value", value}}));
  if (rect.size() == 4) {
    QUIBA_TRY_STATUS(finite_args(
        "adjustAlpha", {{"rect x", rect[0]}, {"rect y", rect[1]}, {"rect w", rect[2]}, {"rect h", rect[3]}}));
  }
  color::adjust_alpha_listed(image, value, mode, rect);
  return {};
}

quiba::Status remove_white_background(RgbaFloatImage& image, float threshold, float feather) {
  QUIBA_TRY_STATUS(finite_args("removeWhiteBackground", {{"threshold", threshold}, {"feather", feather}}));
  color::remove_white_background(image, threshold, feather);
  return {};
}

quiba::Status shadows_highlights(RgbaFloatImage& image, float shadows, float highlights) {
  QUIBA_TRY_STATUS(finite_args("shadowsHighlights", {{"shadows", shadows}, {"highlights", highlights}}));
  color::shadows_highlights(image, shadows, highlights);
  return {};
}

}  // namespace ops::color::checked
