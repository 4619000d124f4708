#pragma once
// The small notation the gallery effect bodies share: the per-pixel walk with
// absolute coordinates, luma planes, two-colour mixes, quantisation, the
// highlight lift, smear directions and the 45-degree stroke grid.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/saturate.h"
#include "ornifex/algo/artistic_fx/effects.h"
#include "ornifex/algo/artistic_fx/routines.h"
#include "ornifex/color/convert.h"

namespace ornifex_algo::artistic_fx::fx {

// The effects whose branch is shared with a sibling.
inline constexpr uint8_t kFresco = 4;
inline constexpr uint8_t kSprayedStrokes = 21;

inline float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// The cubic fade t^2 (3 - 2t).
inline float step3(float t) { return t * t * (3.0f - 2.0f * t); }
// v clamped to 0..1 and rounded to the nearest of q + 1 levels.
inline float quant(float v, float q) { return std::round(clamp01(v) * q) / q; }
inline int32_t floor_i32(float v) { return quiba::sat_cast<int32_t>(std::floor(v)); }
// A size or count from a float: toward zero, negatives (and NaN) giving 0.
inline std::size_t size_trunc(float v) { return quiba::sat_cast<std::size_t>(v); }

inline float lum(const float* p) { return ornifex_color::luma601(p[0], p[1], p[2]); }
// Luma of every window pixel, row-major.
inline std::vector<float> luma_plane(const Win& win) {
  std::vector<float> out(win.w * win.h);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = lum(win.pixels.data() + i * 3);
  return out;
}

inline Rgb rgb(const Colour& c) { return {c[0], c[1], c[2]}; }
// a + (b - a) t per colour channel (t = 0 gives a); colours' alpha unused.
template <typename A, typename B>
Rgb mix(const A& a, const B& b, float t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}
inline void store(float* p, const Rgb& c) {
  p[0] = c[0];
  p[1] = c[1];
  p[2] = c[2];
}

// The highlight lift of Film Grain and Smudge Stick from their highlightArea
// and intensity: light pixels move toward white; none at area 0.
struct Highlight {
  float area, threshold, strength;
  Highlight(float highlight_area, float intensity)
      : area(highlight_area),
        threshold(1.0f - 0.75f * highlight_area / 20.0f),
        strength(1.0f - 0.6f * intensity / 10.0f) {}
  void lift(float* p, float lu) const {
    if (!(area > 0.0f)) return;
    const float k = strength * smoothstep(threshold, 1.02f, lu);
    for (int c = 0; c < 3; ++c) p[c] = p[c] + (1.0f - p[c]) * k;
  }
};

// The step of a smear along a strokeDirection word; rightDiagonal and any
// unknown word go up to the right.
inline std::pair<int32_t, int32_t> stroke_step(std::string_view word) {
  if (word == "horizontal") return {1, 0};
  if (word == "vertical") return {0, 1};
  if (word == "leftDiagonal") return {1, 1};
  return {1, -1};
}

// Calls f(pixel, X, Y) or f(pixel, X, Y, index) for every window pixel in
// index order, X and Y its absolute position.
template <typename F>
void for_pixels(Win& win, F&& f) {
  std::size_t i = 0;
  for (std::size_t j = 0; j < win.h; ++j) {
    const int32_t y = int32_t(int64_t(win.rect.y0) + int64_t(j));
    for (std::size_t col = 0; col < win.w; ++col, ++i) {
      const int32_t x = int32_t(int64_t(win.rect.x0) + int64_t(col));
      float* p = win.pixels.data() + i * 3;
      if constexpr (std::is_invocable_v<F, float*, int32_t, int32_t, std::size_t>) {
        f(p, x, y, i);
      } else {
        f(p, x, y);
      }
    }
  }
}

// Where a pixel lies on a 45-degree stroke grid: its phase f in the segment
// of length len that holds it (the segments of one row shifted by a random
// phase so neighbouring rows break apart), and the offset o along each axis
// to that segment's middle. u is the position along the stroke.
struct Segment {
  float f, o;
};
inline Segment segment(float u, int32_t row, uint32_t seed, float len) {
  const float f = mod_pos((u + len * cell_hash(row, 0, seed)) / len, 1.0f);
  return {f, (0.5f - f) * len * kDiagonal};
}

}  // namespace ornifex_algo::artistic_fx::fx
