#include "ops/color/checked.h"

#include <cmath>
#include <initializer_list>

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

// Runs `apply` when every named argument is finite; otherwise the refusal.
template <class Apply>
quiba::Status when_finite(std::string_view op, std::initializer_list<NamedArg> args, Apply&& apply) {
  for (const NamedArg& a : args)
    if (!std::isfinite(a.value)) return quiba::fail(quiba::fill(kNotFinite, {op, a.name, script_spelling(a.value)}));
  apply();
  return {};
}

}  // namespace

quiba::Status brightness(RgbaFloatImage& image, float factor) {
  return when_finite("brightness", {{"factor", factor}}, [&] { color::brightness(image, factor); });
}

quiba::Status contrast(RgbaFloatImage& image, float factor) {
  return when_finite("contrast", {{"factor", factor}}, [&] { color::contrast(image, factor); });
}

quiba::Status saturation(RgbaFloatImage& image, float factor) {
  return when_finite("saturation", {{"factor", factor}}, [&] { color::saturation(image, factor); });
}

quiba::Status hue(RgbaFloatImage& image, float degrees) {
  return when_finite("hue", {{"degrees", degrees}}, [&] { color::hue(image, degrees); });
}

quiba::Status vignette(RgbaFloatImage& image, float strength) {
  return when_finite("vignette", {{"strength", strength}}, [&] { color::vignette(image, strength); });
}

quiba::Status threshold(RgbaFloatImage& image, float value) {
  return when_finite("threshold", {{"value", value}}, [&] { color::threshold(image, value); });
}

quiba::Status smoothstep(RgbaFloatImage& image, float lo, float hi) {
  return when_finite("smoothstep", {{"lo", lo}, {"hi", hi}}, [&] { color::smoothstep(image, lo, hi); });
}

quiba::Status posterize(RgbaFloatImage& image, float levels) {
  return when_finite("posterize", {{"levels", levels}}, [&] { color::posterize(image, levels); });
}

quiba::Status solarize(RgbaFloatImage& image, float threshold) {
  return when_finite("solarize", {{"threshold", threshold}}, [&] { color::solarize(image, threshold); });
}

quiba::Status tint(RgbaFloatImage& image, float r, float g, float b, float strength) {
  return when_finite("tint", {{"r", r}, {"g", g}, {"b", b}, {"strength", strength}},
                     [&] { color::tint(image, r, g, b, strength); });
}

quiba::Status color_jitter(RgbaFloatImage& image, float brightness, float contrast, float saturation, float hue) {
  return when_finite("colorJitter",
                     {{"brightness", brightness}, {"contrast", contrast}, {"saturation", saturation}, {"hue", hue}},
                     [&] { color::color_jitter(image, brightness, contrast, saturation, hue); });
}

quiba::Status adjust_alpha_listed(RgbaFloatImage& image, float value, int32_t mode, std::span<const float> rect) {
  // Only a list of four is a rectangle; the entries of any other are not read.
  const bool is_rect = rect.size() == 4;
  return when_finite("adjustAlpha",
                     {{"value", value},
                      {"rect x", is_rect ? rect[0] : 0},
                      {"rect y", is_rect ? rect[1] : 0},
                      {"rect w", is_rect ? rect[2] : 0},
                      {"rect h", is_rect ? rect[3] : 0}},
                     [&] { color::adjust_alpha_listed(image, value, mode, rect); });
}

quiba::Status remove_white_background(RgbaFloatImage& image, float threshold, float feather) {
  return when_finite("removeWhiteBackground", {{"threshold", threshold}, {"feather", feather}},
                     [&] { color::remove_white_background(image, threshold, feather); });
}

quiba::Status shadows_highlights(RgbaFloatImage& image, float shadows, float highlights) {
  return when_finite("shadowsHighlights", {{"shadows", shadows}, {"highlights", highlights}},
                     [&] { color::shadows_highlights(image, shadows, highlights); });
}

}  // namespace ops::color::checked
