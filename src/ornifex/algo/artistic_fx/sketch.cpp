// Gallery effects of the Sketch category, Bas Relief to Halftone Pattern.
// Most redraw the image in the entry's foreground (ink) and background
// (paper) colours.
#include <cmath>
#include <vector>

#include "ornifex/algo/fxutil.h"
#include "ornifex/algo/artistic_fx/effect_math.h"

namespace ornifex_algo::artistic_fx::fx {

// Embosses the luma: Sobel slopes of a blurred copy, dotted with the light direction, shift a
// half-strength copy of the unblurred tone, and that value sets the mix weight of the two colours.
void bas_relief(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float detail = fx.get("detail");
  std::vector<float> plane = luma_plane(win);
  const std::vector<float> flat = plane;
  // Less detail blurs more before the slopes are taken: detail 15 with smoothness 0 gives sigma
  // 0.3, and detail 0 adds 1.8 to that.
  fxutil::gauss_blur_n(plane, win.w, win.h, 1, fx.get("smoothness") * 0.5f + 0.3f + (15.0f - detail) * 0.12f);
  const Gradients grad = sobel(plane, win.w, win.h);
  const std::vector<float>& gx = grad.gx;
  const std::vector<float>& gy = grad.gy;
  const std::pair<float, float> light = light_dir(fx.choice("light"));
  const float lx = light.first, ly = light.second;
  const float k = detail * 0.4f + 3.0f;
  for_pixels(win, [&](float* p, int32_t, int32_t, std::size_t i) {
    // Flat tone stays within 0.25..0.75, which leaves room for relief of either sign before the
    // clamp; k runs from 3 at detail 0 to 9 at detail 15.
    const float v = clamp01(flat[i] * 0.5f + 0.25f - k * (lx * gx[i] + ly * gy[i]));
    store(p, mix(fx.foreground, fx.background, v));
  });
}

// Two stroke fields, with opposite direction arguments and their own seeds, texture the charcoal,
// which is driven by darkness, and the chalk, which is driven by lightness; area 20 scales a drive
// by 1.6.
void chalk_charcoal(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float pr = fx.get("strokePressure") / 5.0f * 0.4f + 0.6f;
  const float ac = fx.get("charcoalArea") / 20.0f * 1.2f + 0.4f;
  const float ah = fx.get("chalkArea") / 20.0f * 1.2f + 0.4f;
  const Rgb f = rgb(fx.foreground);
  const Rgb b = rgb(fx.background);
  const Rgb m = mix(f, b, 0.5f);
  for_pixels(win, [&](float* p, int32_t x, int32_t y) {
    const float l = lum(p);
    const float s1 = strokes(x, y, 1, 121, 9.0f, 0.9f);
    const float s2 = strokes(x, y, -1, 122, 9.0f, 0.9f);
    const float charcoal = smoothstep(0.25f, 0.6f, ac * (1.0f - l) + pr * (s1 - 0.5f) - 0.15f);
    const float chalk = smoothstep(0.25f, 0.6f, ah * l + pr * (s2 - 0.5f) - 0.15f);
    const Rgb c = mix(m, f, charcoal);
    // Chalk pulls toward the background only by what the charcoal leaves, so charcoal wins where
    // both apply. At black with area 20 the charcoal drive is 1.45 plus the stroke term, against
    // an upper edge of 0.6.
    store(p, mix(c, b, (1.0f - charcoal) * chalk));
  });
}

void charcoal(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float thick = fx.get("charcoalThickness");
  std::vector<float> plane = luma_plane(win);
  fxutil::gauss_blur_n(plane, win.w, win.h, 1, 1.0f);
  const std::vector<float> gm = grad_mag(plane, win.w, win.h);
  const float c = 1.0f - fx.get("lightDarkBalance") / 100.0f;
  const float lo = c - 0.2f, hi = c + 0.2f;
  // Thickness t sets a stroke length of 3t + 8 and a width of 0.5t + 0.6; for example, t 2 gives
  // 14 by 1.6.
  const float len = thick * 3.0f + 8.0f;
  const float wid = thick * 0.5f + 0.6f;
  const float dk = fx.get("detail") / 5.0f;
  for_pixels(win, [&](float* p, int32_t x, int32_t y, std::size_t i) {
    // Darkness plus a ±0.3 stroke swing is thresholded in a 0.4-wide band around 1 - balance/100,
    // which is 0.3..0.7 at balance 50.
    const float s = smoothstep(lo, hi, (strokes(x, y, 1, 131, len, wid) - 0.5f) * 0.6f + (1.0f - plane[i]));
    const float e = clamp01(dk * gm[i] * 6.0f);
    store(p, mix(fx.background, fx.foreground, clamp01(s + e)));
  });
}

void chrome(const GalleryEffect& fx, Win& win, const TileContext&) {
  std::vector<float> plane = luma_plane(win);
  fxutil::gauss_blur_n(plane, win.w, win.h, 1, fx.get("smoothness") / 10.0f * 4.0f + 1.0f);
  const std::vector<float> gm = grad_mag(plane, win.w, win.h);
  const float k = fx.get("detail") / 10.0f * 3.0f + 2.5f;
  constexpr float kPi = 3.1415927f;
  for_pixels(win, [&](float* p, int32_t, int32_t, std::size_t i) {
    const float q = k * plane[i] + gm[i] * 6.0f;
    // sin(2πq) runs one light-dark cycle per unit of q. Luma 0..1 therefore crosses k cycles, 2.5
    // at detail 0 to 5.5 at detail 10, and edges add more.
    const float v = std::sin((q + q) * kPi) * 0.5f + 0.5f;
    const float t = smoothstep(0.05f, 0.95f, v);
    // Writes grey directly into the channels; the entry's colours are not used.
    p[0] = p[1] = p[2] = t;
  });
}

void conte_crayon(const GalleryEffect& fx, Win& win, const TileContext&) {
  const Rgb f = rgb(fx.foreground);
  const Rgb b = rgb(fx.background);
  const Rgb m = mix(f, b, 0.5f);
  const float kf = fx.get("foregroundLevel") / 15.0f;
  const float kb = fx.get("backgroundLevel") / 15.0f;
  for_pixels(win, [&](float* p, int32_t x, int32_t y) {
    const float l = lum(p);
    const float n = (strokes(x, y, -1, 141, 7.0f, 1.0f) - 0.5f) * 0.5f;
    // Stroke noise n adds to the dark term and subtracts from the light one; at luma 0.3 and
    // foreground level 15, fa = n + 0.84.
    const float fa = clamp01(n + (0.6f - l) * 2.0f * kf * 1.4f);
    const float ga = clamp01((l - 0.4f) * 2.0f * kb * 1.4f - n);
    const Rgb c = mix(m, f, fa);
    store(p, mix(c, b, ga * (1.0f - fa)));
  });
  texturize(win, fx.choice("texture"), fx.choice("light"), fx.get("invert") != 0.0f, fx.get("scaling"),
            fx.get("relief"));
}

void graphic_pen(const GalleryEffect& fx, Win& win, const TileContext&) {
  const std::vector<float> plane = luma_plane(win);
  std::vector<float> noise(plane.size());
  for_pixels(win, [&](float*, int32_t x, int32_t y, std::size_t i) { noise[i] = cell_hash(x, y, 151); });
  const auto [dx, dy] = stroke_step(fx.choice("strokeDirection"));
  const std::size_t r = size_trunc(fx.get("strokeLength") * 0.5f);
  line_blur(noise, 1, win.w, win.h, dx, dy, r);
  // 0.2887 is the spread of values uniform on 0..1, and a mean of 2r + 1 samples spreads less by
  // the square root of that count; r 5 gives a norm of about 0.087.
  const float norm = 0.2887f / std::sqrt(float(2 * r + 1));
  const float bal = fx.get("lightDarkBalance") / 100.0f;
  for_pixels(win, [&](float* p, int32_t, int32_t, std::size_t i) {
    const float v = plane[i] + ((noise[i] - 0.5f) / norm) * 0.16f;
    // The edges run from high to low, so pixels darker than the balance move their weight toward
    // fx.foreground.
    store(p, mix(fx.background, fx.foreground, smoothstep(bal + 0.04f, bal - 0.04f, v)));
  });
}

void halftone_pattern(const GalleryEffect& fx, Win& win, const TileContext& ctx) {
  const float size = fx.get("size");
  std::vector<float> plane = luma_plane(win);
  fxutil::gauss_blur_n(plane, win.w, win.h, 1, size * 0.3f + 0.5f);
  // The period is 2*size + 3 pixels; e = 1/per is one pixel in period units and softens each edge
  // by that much.
  const float per = size * 2.0f + 3.0f;
  const float k = fx.get("contrast") / 50.0f * 3.0f + 1.0f;
  const float e = 1.0f / per;
  // The rings centre on the whole filtered area, so tiles agree.
  const float cx = float(int64_t(ctx.bounds.x0) + ctx.bounds.x1) / 2.0f;
  const float cy = float(int64_t(ctx.bounds.y0) + ctx.bounds.y1) / 2.0f;
  const std::string_view type = fx.choice("patternType");
  auto frac = [](float v) { return v - std::trunc(v); };
  for_pixels(win, [&](float* p, int32_t x, int32_t y, std::size_t i) {
    const float fx0 = float(x) + 0.5f, fy0 = float(y) + 0.5f;
    // d is the covered fraction of a period: darkness stretched about 0.5 by k, which runs from 1
    // at contrast 0 to 4 at contrast 50.
    const float d = clamp01(k * ((1.0f - plane[i]) - 0.5f) + 0.5f);
    float t;
    if (type == "line") {
      // q is 0 at mid-period and 1 at its ends, so a stripe fills the part where q < d.
      const float q = std::fabs(frac(fy0 / per) - 0.5f) * 2.0f;
      t = smoothstep(d + e, d - e, q);
    } else if (type == "circle") {
      const float dist = std::sqrt((fx0 - cx) * (fx0 - cx) + (fy0 - cy) * (fy0 - cy));
      const float q = std::fabs(frac(dist / per) - 0.5f) * 2.0f;
      t = smoothstep(d + e, d - e, q);
    } else {
      const float a = frac(fx0 / per) - 0.5f, b = frac(fy0 / per) - 0.5f;
      const float q = std::sqrt(a * a + b * b) * 2.0f;
      // The square root makes the dot's area, not its radius, follow d. Because q is twice the
      // distance from the cell centre, d 0.25 gives a radius of about 0.29 periods.
      const float rad = std::sqrt(d) * 1.15f;
      t = smoothstep(rad + e, rad - e, q);
    }
    store(p, mix(fx.background, fx.foreground, t));
  });
}

}  // namespace ornifex_algo::artistic_fx::fx
