// Gallery effects of the Distort and Stylize categories: Diffuse Glow, Glass,
// Ocean Ripple and Glowing Edges.
#include <cmath>
#include <vector>

#include "ornifex/algo/fxutil.h"
#include "ornifex/algo/artistic_fx/effect_math.h"

namespace ornifex_algo::artistic_fx::fx {

// Mixes pixels brighter than a threshold toward the background colour. A higher clearAmount raises
// the threshold, and random speckles add 0.5 more glow.
void diffuse_glow(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float g = fx.get("graininess");
  const float a = fx.get("glowAmount");
  const float c = fx.get("clearAmount");
  const Colour& back = fx.background;
  const float t = (c / 20.0f) * 0.7f + 0.2f;
  const float lo = t - 0.3f, hi = t + 0.1f;
  const float speckle = (g / 10.0f) * 0.3f;
  for_pixels(win, [&](float* p, int32_t x, int32_t y) {
    const float s = smoothstep(lo, hi, lum(p));
    float glow = (a / 20.0f) * s * 1.4f;
    // Speckles are likelier where the glow is already high, with a floor of 0.15 so dim areas can
    // still catch a few.
    if (cell_hash(x, y, 101) < speckle * (glow + 0.15f)) glow = glow + 0.5f;
    glow = clamp01(glow);
    for (int k = 0; k < 3; ++k) p[k] = p[k] + (back[k] - p[k]) * glow;
  });
}

void glass(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float d = fx.get("distortion");
  const float s = fx.get("smoothness");
  const std::string_view kind = fx.choice("texture");
  const float sc = std::clamp(fx.get("scaling") / 100.0f, 0.5f, 2.0f);
  const float sign = fx.get("invert") != 0.0f ? -1.0f : 1.0f;
  const Win copy = win;
  // A smoothness of 0 gives a half-pixel step for the texture slope; larger values widen it.
  const float h = s * 0.5f + 0.5f;
  const float lim = 2.0f * d;
  for_pixels(win, [&](float* p, int32_t xi, int32_t yi) {
    const float x = float(xi), y = float(yi);
    // Takes a central difference of the texture across 2h, times 3d. The clamp that follows caps
    // it at 2d.
    float dx = sign * d * (texture(kind, x + h, y, sc) - texture(kind, x - h, y, sc)) * 3.0f;
    float dy = sign * d * (texture(kind, x, y + h, sc) - texture(kind, x, y - h, sc)) * 3.0f;
    dx = std::clamp(dx, -lim, lim);
    dy = std::clamp(dy, -lim, lim);
    store(p, copy.sample(x + 0.5f + dx, y + 0.5f + dy));
  });
}

void ocean_ripple(const GalleryEffect& fx, Win& win, const TileContext&) {
  // A rippleSize of 0 still gives a noise cell 2 pixels wide.
  const float cell = fx.get("rippleSize") * 1.2f + 2.0f;
  const float amp = fx.get("rippleMagnitude") * 0.9f;
  const Win copy = win;
  for_pixels(win, [&](float* p, int32_t xi, int32_t yi) {
    const float x = float(xi), y = float(yi);
    const float nx = value_noise(111, x / cell, y / cell);
    const float ny = value_noise(112, x / cell, y / cell);
    // Each displacement is in the range plus or minus amp, and samples come from the untouched
    // copy.
    store(p, copy.sample(x + 0.5f + (nx - 0.5f) * 2.0f * amp, y + 0.5f + (ny - 0.5f) * 2.0f * amp));
  });
}

// Takes the gradient magnitude of each channel of the blurred window on its own, blurs those edges
// by edgeWidth and scales them up.
void glowing_edges(const GalleryEffect& fx, Win& win, const TileContext&) {
  fxutil::gauss_blur_n(win.pixels, win.w, win.h, 3, fx.get("smoothness") * 0.25f + 0.3f);
  const std::size_t n = win.w * win.h;
  std::vector<float> edges(n * 3, 0.0f);
  std::vector<float> plane(n);
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t i = 0; i < n; ++i) plane[i] = win.pixels[i * 3 + c];
    const std::vector<float> g = grad_mag(plane, win.w, win.h);
    for (std::size_t i = 0; i < n; ++i) edges[i * 3 + c] = g[i];
  }
  fxutil::gauss_blur_n(edges, win.w, win.h, 3, fx.get("edgeWidth") * 0.4f);
  const float gain = fx.get("edgeBrightness") * 1.2f + 2.0f;
  // Replaces every pixel, so the result is bright edges on black.
  for (std::size_t i = 0; i < n * 3; ++i) win.pixels[i] = clamp01(edges[i] * gain);
}

}  // namespace ornifex_algo::artistic_fx::fx
