/*
 * Turns the numbers a script passes to a colour operation into that operation's floats, and runs
 * the operation only when every number is finite. Each public function lists its arguments as
 * NamedArg entries and hands a lambda to when_finite, which calls finite_floats. The lambda then
 * forwards the floats by position (f[0] for the first entry) to the unchecked operation in
 * ops::color. A refusal returns before the lambda runs, so the image is untouched.
 */
#include "ops/color/checked.h"

#include <cmath>
#include <initializer_list>

#include "base/fill.h"
#include "base/json.h"
#include "base/saturate.h"
#include "ops/color/color.h"
#include "ops/color/tone.h"

namespace ops::color::checked {

// The angle flag makes finite_floats reduce the value modulo 360 before clamping. With the default
// limit the reduced value, always within ±360, is never clamped.
NamedArg angle(std::string_view name, double degrees) { return {name, degrees, true}; }

// Arguments fill the array in the order given. The first non-finite one ends the loop, so later
// ones are neither checked nor named.
quiba::Result<Floats> finite_floats(std::string_view op, std::initializer_list<NamedArg> args) {
  Floats f{};
  std::size_t i = 0;
  for (const NamedArg& a : args) {
    if (!std::isfinite(a.value))
      return quiba::fail(quiba::fill(kNotFinite, {op, a.name, quiba::script_num_text(a.value)}));
    // std::fmod keeps the sign: 725 becomes 5 and -450 becomes -90.
    const double v = a.angle ? std::fmod(a.value, 360.0) : a.value;
    // Clamping to the argument's limit before narrowing means that, with the default limit, 1e40
    // becomes the largest float rather than an infinity; a hue jitter of 500 becomes 180.
    f[i++] = quiba::sat_float(v < -a.limit ? -a.limit : v > a.limit ? a.limit : v);
  }
  return f;
}

quiba::Status brightness(RgbaFloatImage& image, double factor) {
  return when_finite("brightness", {{"factor", factor}}, [&](const Floats& f) { color::brightness(image, f[0]); });
}

quiba::Status contrast(RgbaFloatImage& image, double factor) {
  return when_finite("contrast", {{"factor", factor}}, [&](const Floats& f) { color::contrast(image, f[0]); });
}

quiba::Status saturation(RgbaFloatImage& image, double factor) {
  return when_finite("saturation", {{"factor", factor}}, [&](const Floats& f) { color::saturation(image, f[0]); });
}

quiba::Status hue(RgbaFloatImage& image, double degrees) {
  return when_finite("hue", {angle("degrees", degrees)}, [&](const Floats& f) { color::hue(image, f[0]); });
}

quiba::Status vignette(RgbaFloatImage& image, double strength) {
  return when_finite("vignette", {{"strength", strength}}, [&](const Floats& f) { color::vignette(image, f[0]); });
}

quiba::Status threshold(RgbaFloatImage& image, double value) {
  return when_finite("threshold", {{"value", value}}, [&](const Floats& f) { color::threshold(image, f[0]); });
}

quiba::Status smoothstep(RgbaFloatImage& image, double lo, double hi) {
  return when_finite("smoothstep", {{"lo", lo}, {"hi", hi}},
                     [&](const Floats& f) { color::smoothstep(image, f[0], f[1]); });
}

quiba::Status posterize(RgbaFloatImage& image, double levels) {
  return when_finite("posterize", {{"levels", levels}}, [&](const Floats& f) { color::posterize(image, f[0]); });
}

quiba::Status solarize(RgbaFloatImage& image, double threshold) {
  return when_finite("solarize", {{"threshold", threshold}},
                     [&](const Floats& f) { color::solarize(image, f[0]); });
}

quiba::Status tint(RgbaFloatImage& image, double r, double g, double b, double strength) {
  return when_finite("tint", {{"r", r}, {"g", g}, {"b", b}, {"strength", strength}},
                     [&](const Floats& f) { color::tint(image, f[0], f[1], f[2], f[3]); });
}

quiba::Status color_jitter(RgbaFloatImage& image, double brightness, double contrast, double saturation, double hue) {
  // Factors are drawn from 1 - m to 1 + m, a range whose width must stay a
  // float; hue angles from -m to m degrees, where a half turn either way
  // already reaches every hue.
  constexpr double kFactorMagnitude = kFloatMax / 2;
  // The hue magnitude is not flagged as an angle, so 500 is clamped to 180 rather than reduced to
  // 140. With half the float maximum, 1 - m and 1 + m are the largest float apart, a width that is
  // still finite.
  return when_finite("colorJitter",
                     {{"brightness", brightness, false, kFactorMagnitude},
                      {"contrast", contrast, false, kFactorMagnitude},
                      {"saturation", saturation, false, kFactorMagnitude},
                      {"hue", hue, false, 180.0}},
                     [&](const Floats& f) { color::color_jitter(image, f[0], f[1], f[2], f[3]); });
}

quiba::Status adjust_alpha_listed(RgbaFloatImage& image, double value, int32_t mode, std::span<const float> rect) {
  // Only a list of four is a rectangle; the entries of any other are not read.
  // An infinite entry (also a finite number beyond the float range, which
  // arrives as one) reaches as far as the largest float.
  const bool is_rect = rect.size() == 4;
  // Without a rectangle every entry is 0 and always passes. A NaN entry stays NaN, so
  // finite_floats refuses it under its own name, such as "rect w".
  auto entry = [&](std::size_t k) -> double {
    if (!is_rect) return 0;
    return std::isnan(rect[k]) ? rect[k] : double(quiba::sat_float(rect[k]));
  };
  return when_finite("adjustAlpha",
                     {{"value", value},
                      {"rect x", entry(0)},
                      {"rect y", entry(1)},
                      {"rect w", entry(2)},
                      {"rect h", entry(3)}},
                     [&](const Floats& f) {
                       // The checked floats replace the caller's entries. Without a rectangle the
                       // original span is passed on, and its length alone tells the operation to
                       // cover the whole image.
                       const float r[4] = {f[1], f[2], f[3], f[4]};
                       color::adjust_alpha_listed(image, f[0], mode, is_rect ? std::span<const float>(r) : rect);
                     });
}

quiba::Status remove_white_background(RgbaFloatImage& image, double threshold, double feather) {
  return when_finite("removeWhiteBackground", {{"threshold", threshold}, {"feather", feather}},
                     [&](const Floats& f) { color::remove_white_background(image, f[0], f[1]); });
}

quiba::Status shadows_highlights(RgbaFloatImage& image, double shadows, double highlights) {
  return when_finite("shadowsHighlights", {{"shadows", shadows}, {"highlights", highlights}},
                     [&](const Floats& f) { color::shadows_highlights(image, f[0], f[1]); });
}

}  // namespace ops::color::checked
