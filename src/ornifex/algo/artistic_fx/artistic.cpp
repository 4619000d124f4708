// Gallery effects of the Artistic category, Colored Pencil to Palette Knife.
#include <cmath>
#include <vector>

#include "base/saturate.h"
#include "ornifex/algo/fxutil.h"
#include "ornifex/algo/artistic_fx/effect_math.h"

namespace ornifex_algo::artistic_fx::fx {

// Darkness (1 - luma) plus three times the gradient sets how much pencil covers a pixel. Strokes
// in one diagonal direction appear everywhere; the crossing strokes (seed 12) fade in only where
// darkness passes 0.3.
void colored_pencil(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float pw = fx.get("pencilWidth");
  const float sp = fx.get("strokePressure");
  const float pb = fx.get("paperBrightness");
  const std::vector<float> lp = luma_plane(win);
  const std::vector<float> g = grad_mag(lp, win.w, win.h);
  // A strokePressure of 0 gives 0.55 and a pressure of 15 gives 1.55.
  const float pressure = sp / 15.0f + 0.55f;
  const float len = 3.0f * pw + 5.0f;
  const float wid = 0.45f * pw + 0.5f;
  // A paperBrightness of 0 tints the background colour to 70 percent; 50 leaves it at full
  // strength.
  const float tone = pb * 0.3f / 50.0f + 0.7f;
  const float paper[3] = {fx.background[0] * tone, fx.background[1] * tone, fx.background[2] * tone};
  for_pixels(win, [&](float* p, int32_t x, int32_t y, std::size_t i) {
    const float d = 1.0f - lp[i];
    const float base = pressure * d + 3.0f * g[i];
    const float a = strokes(x, y, 1, 11, len, wid);
    const float b = strokes(x, y, -1, 12, len, wid);
    const float m = std::max(a, b * smoothstep(0.3f, 0.8f, d));
    // Off the strokes (m = 0) the coverage drops by 0.55 in total. For example, base 0.6 gives v =
    // 0.05, which is almost bare paper.
    const float v = clamp01(base - 0.8f * (1.0f - m) + 0.25f);
    // When v is 0 the result is the paper colour; when v is 1 it is the pixel at 88 percent.
    for (int k = 0; k < 3; ++k) p[k] = paper[k] + (0.88f * p[k] - paper[k]) * v;
  });
}

// Blurs the window first, then snaps luma to a few tones. Each pixel's colour is scaled so its
// luma lands on the chosen tone, and each channel is then snapped again.
void cutout(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float nl = fx.get("numberOfLevels");
  const float es = fx.get("edgeSimplicity");
  const float ef = fx.get("edgeFidelity");
  fxutil::gauss_blur_n(win.pixels, win.w, win.h, 3, es * (1.1f - 0.3f * ef) + 0.5f);
  const float levels = std::round(nl);
  // For example, numberOfLevels 4 gives q1 = 3, so luma takes 0, 1/3, 2/3 or 1, and q2 = 7, so
  // each channel takes 8 levels. The max stops q from dropping below 1 when there are one or fewer
  // levels.
  const float q1 = std::max(levels - 1.0f, 1.0f);
  const float q2 = std::max(2.0f * levels - 1.0f, 1.0f);
  for_pixels(win, [&](float* p, int32_t, int32_t) {
    // The floor of 1e-4 keeps t / lu finite on black pixels.
    const float lu = std::max(lum(p), 1e-4f);
    const float t = std::round(std::min(lu, 1.0f) * q1) / q1;
    const float k = t / lu;
    for (int c = 0; c < 3; ++c) p[c] = quant(p[c] * k, q2);
  });
}

// Dry Brush and Fresco: Fresco sharpens harder, then adds a contrast curve
// and darkens the edges.
void dry_brush_fresco(const GalleryEffect& fx, Win& win, const TileContext&) {
  const bool fresco = fx.filter.value == kFresco;
  const float bs = fx.get("brushSize");
  const float bd = fx.get("brushDetail");
  const float tx = fx.get("texture");
  // The Kuwahara radius is brushSize truncated plus 1, so it is never below 1.
  kuwahara(win, size_trunc(bs) + 1);
  unsharp(win, 1.0f, fresco ? 0.9f : 0.5f);
  std::vector<float> g;
  // The gradient plane is built only for Fresco. Otherwise g stays empty, and it is read only
  // under the same test.
  if (fresco) g = grad_mag(luma_plane(win), win.w, win.h);
  const float q = std::max(bd + 2.0f, 1.0f);
  // A texture of 1 gives noise of plus or minus 0.01; each further step adds 0.05 to the range.
  const float amp = (tx - 1.0f) * 0.05f + 0.02f;
  for_pixels(win, [&](float* p, int32_t x, int32_t y, std::size_t i) {
    const float nz = amp * (cell_hash(x, y, 21) - 0.5f);
    float k = 0.0f;
    if (fresco) k = 1.0f - 0.6f * clamp01(2.5f * g[i]);
    for (int c = 0; c < 3; ++c) {
      // Keeps 40 percent of the sharpened colour and takes 60 percent from its quantised value,
      // then adds the noise.
      const float c1 = 0.4f * p[c] + 0.6f * quant(p[c], q) + nz;
      // Fresco stretches contrast by 1.3 around 0.5, lowers it to centre at 0.45 and applies a
      // gamma of 1.15. It then multiplies by k, which reaches 0.4 where the gradient is 0.4 or
      // more.
      p[c] = fresco ? std::pow(clamp01((c1 - 0.5f) * 1.3f + 0.45f), 1.15f) * k : c1;
    }
  });
}

void film_grain(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float g = fx.get("grain");
  const float ha = fx.get("highlightArea");
  const float it = fx.get("intensity");
  const Highlight highlight(ha, it);
  for_pixels(win, [&](float* p, int32_t x, int32_t y) {
    const float lu = lum(p);
    // The grain is strongest in midtones. At luma 0.5 the factor is 2.8 × 0.25 + 0.3 = 1.0; at
    // black or white it is 0.3. It is then scaled by grain / 20 and by hash noise of plus or minus
    // 0.25.
    const float a = (2.8f * lu * (1.0f - lu) + 0.3f) * (g / 20.0f) * (cell_hash(x, y, 31) - 0.5f) * 0.5f;
    for (int c = 0; c < 3; ++c) p[c] = p[c] + a;
    // The lift uses the luma measured before the grain was added.
    highlight.lift(p, lu);
  });
}

void neon_glow(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float gs = fx.get("glowSize");
  const float gb = fx.get("glowBrightness");
  const std::vector<float> lp = luma_plane(win);
  std::vector<float> mask = lp;
  // A negative glowSize inverts the mask, so the glow comes from dark areas; only its magnitude
  // sets the blur.
  if (gs < 0.0f)
    for (float& v : mask) v = 1.0f - v;
  fxutil::gauss_blur_n(mask, win.w, win.h, 1, 0.6f * std::fabs(gs) + 0.5f);
  const Colour& fg = fx.foreground;
  const Colour& bg = fx.background;
  const Colour& glow = fx.glow;
  for_pixels(win, [&](float* p, int32_t, int32_t, std::size_t i) {
    // A glowBrightness of 50 doubles the clamped mask.
    const float g = 2.0f * (gb / 50.0f) * clamp01(1.2f * mask[i]);
    for (int c = 0; c < 3; ++c) {
      const float base = fg[c] + (bg[c] - fg[c]) * lp[i];
      // Screen-blends the glow over a two-colour base that runs from the foreground at black to
      // the background at white.
      p[c] = 1.0f - (1.0f - base) * (1.0f - clamp01(glow[c] * g));
    }
  });
}

void paint_daubs(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float sh = fx.get("sharpness");
  const std::string_view brush = fx.choice("brushType");
  kuwahara(win, daubs_radius(fx));
  const float a = sh / 40.0f;
  // The wideBlurry brush ends after its blur, so sharpness has no effect on it.
  if (brush == "wideBlurry") {
    fxutil::gauss_blur_n(win.pixels, win.w, win.h, 3, 1.5f);
    return;
  }
  if (brush == "wideSharp") {
    unsharp(win, 1.5f, 4.0f * a);
    return;
  }
  unsharp(win, 1.2f, 2.5f * a);
  if (brush == "lightRough" || brush == "darkRough") {
    const bool light = brush == "lightRough";
    for_pixels(win, [&](float* p, int32_t x, int32_t y) {
      // Only the part of the noise above 0.5 counts, so the roughness appears in patches.
      const float f = std::max(fbm(41, float(x) / 2.0f, float(y) / 2.0f) - 0.5f, 0.0f);
      for (int c = 0; c < 3; ++c) p[c] = light ? p[c] + 0.35f * f : p[c] * (1.0f - 0.7f * f);
    });
  } else if (brush == "sparkle") {
    const std::vector<float> g = grad_mag(luma_plane(win), win.w, win.h);
    for_pixels(win, [&](float* p, int32_t x, int32_t y, std::size_t i) {
      const float e = clamp01(4.0f * g[i]);
      // A pixel sparkles only where its hash is above 0.75 and it sits on an edge.
      const float s = smoothstep(0.75f, 0.95f, cell_hash(x, y, 42));
      for (int c = 0; c < 3; ++c) p[c] = p[c] + 0.8f * e * s;
    });
  }
}

void palette_knife(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float ss = fx.get("strokeSize");
  const float sd = fx.get("strokeDetail");
  const float sf = fx.get("softness");
  // The Kuwahara radius is a third of strokeSize, at least 1. For example, 9 gives 3.
  kuwahara(win, size_trunc(std::max(ss / 3.0f, 1.0f)));
  const float q = std::max(3.0f * sd + 1.0f, 1.0f);
  // Moves each channel halfway toward its value quantised to 3 × strokeDetail + 2 levels.
  for (float& v : win.pixels) v = 0.5f * v + 0.5f * quant(v, q);
  fxutil::gauss_blur_n(win.pixels, win.w, win.h, 3, 0.5f * sf);
}

}  // namespace ornifex_algo::artistic_fx::fx
