// Gallery effects of the Brush Strokes category.
#include <cmath>
#include <vector>

#include "ornifex/algo/fxutil.h"
#include "ornifex/algo/artistic_fx/effect_math.h"

namespace ornifex_algo::artistic_fx::fx {

// Widens the luma edges by blurring them. An edgeBrightness of 25 is the neutral point: above it
// edges lighten toward white, below it they darken.
void accented_edges(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float ew = fx.get("edgeWidth");
  const float eb = fx.get("edgeBrightness");
  const float sm = fx.get("smoothness");
  std::vector<float> lp = luma_plane(win);
  fxutil::gauss_blur_n(lp, win.w, win.h, 1, 0.3f * sm + 0.4f);
  std::vector<float> g = grad_mag(lp, win.w, win.h);
  fxutil::gauss_blur_n(g, win.w, win.h, 1, 0.5f * ew);
  const float b = eb / 50.0f;
  for_pixels(win, [&](float* p, int32_t, int32_t, std::size_t i) {
    const float e = clamp01(6.0f * g[i]);
    // For example, eb 50 gives b = 1 and p + e(1 - p); eb 0 gives b = 0 and p(1 - e).
    if (b >= 0.5f) {
      for (int c = 0; c < 3; ++c) p[c] = p[c] + 2.0f * (b - 0.5f) * e * (1.0f - p[c]);
    } else {
      for (int c = 0; c < 3; ++c) p[c] = p[c] * (1.0f - 2.0f * (0.5f - b) * e);
    }
  });
}

void angled_strokes(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float db = fx.get("directionBalance");
  const float sl = fx.get("strokeLength");
  const float sh = fx.get("sharpness");
  // The blurred copy supplies the colour samples, and its luma decides which stroke direction each
  // pixel takes.
  Win copy = win;
  fxutil::gauss_blur_n(copy.pixels, win.w, win.h, 3, 0.8f);
  const std::vector<float> lb = luma_plane(copy);
  const float len = std::max(sl, 3.0f);
  const float half = 0.5f * len;
  // A directionBalance of 100 puts the threshold at 0, so nearly every pixel takes the second
  // direction; at 0 almost none does.
  const float t0 = 1.0f - db / 100.0f;
  const float lo = t0 - 0.05f, hi = t0 + 0.05f;
  for_pixels(win, [&](float* p, int32_t x, int32_t y, std::size_t i) {
    const float m = smoothstep(lo, hi, lb[i]);
    const float fx0 = float(x) + 0.5f, fy0 = float(y) + 0.5f;
    const float a = fx0 * kDiagonal, b = fy0 * kDiagonal;
    const Segment s1 = segment(a + b, floor_i32((b - a) * 0.5f), 83, len);
    // The sample offset is (+o, +o), so this stroke runs along x = y.
    const Rgb c1 = copy.sample(fx0 + s1.o, fy0 + s1.o);
    const Segment s2 = segment(a - b, floor_i32((a + b) * 0.5f), 84, len);
    // The sample offset is (+o, -o), so this stroke runs along the other diagonal.
    const Rgb c2 = copy.sample(fx0 + s2.o, fy0 - s2.o);
    const float k = 0.1f * ((1.0f - m) * (strokes(x, y, 1, 85, half, 0.7f) - 0.5f) +
                            m * (strokes(x, y, -1, 86, half, 0.7f) - 0.5f));
    for (int c = 0; c < 3; ++c) p[c] = c1[c] + (c2[c] - c1[c]) * m + k;
  });
  unsharp(win, 1.0f, 2.3f * sh / 10.0f + 0.2f);
}

void crosshatch(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float sl = fx.get("strokeLength");
  const float sh = fx.get("sharpness");
  const float st = fx.get("strength");
  // Adds noise before smearing so the smears carry texture.
  for_pixels(win, [&](float* p, int32_t x, int32_t y) {
    const float n = cell_hash(x, y, 81) - 0.5f;
    for (int c = 0; c < 3; ++c) p[c] = p[c] + st * 0.12f * n;
  });
  std::vector<float> copy = win.pixels;
  const std::size_t r = size_trunc(sl / 3.0f);
  line_blur(copy, 3, win.w, win.h, 1, 1, r);
  line_blur(win.pixels, 3, win.w, win.h, 1, -1, r);
  // Averages a smear along (1, 1) with a smear along (1, -1), which makes the crossing hatch.
  for (std::size_t i = 0; i < copy.size(); ++i) win.pixels[i] = copy[i] + (win.pixels[i] - copy[i]) * 0.5f;
  unsharp(win, 1.0f, 3.0f * sh / 20.0f);
}

void dark_strokes(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float bal = fx.get("balance");
  const float bi = fx.get("blackIntensity");
  const float wi = fx.get("whiteIntensity");
  const std::vector<float> lp = luma_plane(win);
  std::vector<float> dark = win.pixels;
  // The dark layer gets a short smear of 3 along (1, 1); the window itself gets a longer smear of
  // 8 along (1, -1).
  line_blur(dark, 3, win.w, win.h, 1, 1, 3);
  line_blur(win.pixels, 3, win.w, win.h, 1, -1, 8);
  // A balance of 0 puts the split at luma 0.25, and a balance of 10 puts it at 0.75.
  const float ctr = 0.5f * bal / 10.0f + 0.25f;
  const float lo = ctr - 0.1f, hi = ctr + 0.1f;
  const float kd = 1.0f - 0.85f * bi / 10.0f;
  const float wl = wi / 10.0f;
  for_pixels(win, [&](float* p, int32_t, int32_t, std::size_t i) {
    const float m = smoothstep(lo, hi, lp[i]);
    for (int c = 0; c < 3; ++c) {
      const float d = kd * dark[i * 3 + c];
      const float l = p[c] + 0.5f * wl * (1.0f - p[c]);
      // Pixels below the split take the darkened layer, and pixels above take the lightened one,
      // with a 0.2-wide blend between.
      p[c] = d + (l - d) * m;
    }
  });
}

void ink_outlines(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float sl = fx.get("strokeLength");
  const float di = fx.get("darkIntensity");
  const float li = fx.get("lightIntensity");
  const std::vector<float> lp = luma_plane(win);
  // The gradient and luma are taken before the smear, so the outlines follow the sharp edges.
  const std::vector<float> g = grad_mag(lp, win.w, win.h);
  line_blur(win.pixels, 3, win.w, win.h, 1, 1, size_trunc(0.5f * sl));
  const float d = di / 50.0f;
  const float l = li / 50.0f;
  for_pixels(win, [&](float* p, int32_t, int32_t, std::size_t i) {
    const float e = clamp01(5.0f * g[i]);
    // The dark term is nonzero only below luma 0.5, and the light term only above it.
    const float sd = step3(clamp01(1.0f - 2.0f * lp[i]));
    const float sl2 = step3(clamp01(2.0f * lp[i] - 1.0f));
    for (int c = 0; c < 3; ++c)
      p[c] = (p[c] + (1.0f - p[c]) * l * sl2) * (1.0f - 0.8f * d * sd) * (1.0f - clamp01(1.5f * d * e));
  });
}

// Spatter and Sprayed Strokes: a noise displacement of up to sprayRadius
// pixels; Sprayed Strokes uses a fixed noise scale and smears afterwards.
void spatter_sprayed(const GalleryEffect& fx, Win& win, const TileContext&) {
  const bool sprayed = fx.filter.value == kSprayedStrokes;
  const float sr = fx.get("sprayRadius");
  const float s = sprayed ? 1.2f : 0.25f * fx.get("smoothness") + 0.6f;
  // Reads from the copy, because the loop overwrites pixels that later pixels still sample.
  const Win copy = win;
  for_pixels(win, [&](float* p, int32_t x, int32_t y) {
    const float na = value_noise(91, float(x) / s, float(y) / s);
    const float nb = value_noise(92, float(x) / s, float(y) / s);
    // Each displacement is in the range plus or minus sprayRadius.
    const float dx = 2.0f * sr * (na - 0.5f);
    const float dy = 2.0f * sr * (nb - 0.5f);
    store(p, copy.sample(float(x) + 0.5f + dx, float(y) + 0.5f + dy));
  });
  if (!sprayed) return;
  const auto [dx, dy] = stroke_step(fx.choice("strokeDirection"));
  line_blur(win.pixels, 3, win.w, win.h, dx, dy, size_trunc(0.5f * fx.get("strokeLength")));
}

void sumi_e(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float sw = fx.get("strokeWidth");
  const float sp = fx.get("strokePressure");
  const float ct = fx.get("contrast");
  fxutil::gauss_blur_n(win.pixels, win.w, win.h, 3, 0.2f * sw);
  line_blur(win.pixels, 3, win.w, win.h, 1, 1, size_trunc(0.5f * sw));
  const float k = ct / 40.0f;
  // A strokePressure of 15 gives a gamma of 0.5, which spreads the ink further.
  const float gamma = 1.0f - 0.5f * sp / 15.0f;
  const float contrast = k + 1.0f;
  // For example, a contrast of 0 gives a strength of 0.5, which darkens by up to 45 percent.
  const float strength = k + 0.5f;
  for_pixels(win, [&](float* p, int32_t, int32_t) {
    const float ink = std::pow(smoothstep(0.65f, 0.15f, lum(p)), gamma);
    const float f = 1.0f - 0.9f * strength * ink;
    for (int c = 0; c < 3; ++c) p[c] = clamp01((p[c] - 0.5f) * contrast + 0.5f) * f;
  });
}

}  // namespace ornifex_algo::artistic_fx::fx
