// Gallery effects of the Artistic category, Plastic Wrap to Watercolor.
#include <cmath>
#include <vector>

#include "ornifex/algo/fxutil.h"
#include "ornifex/algo/artistic_fx/effect_math.h"

namespace ornifex_algo::artistic_fx::fx {

// Treats blurred luma as a height field and takes its normal (-14 gx, -14 gy, 1). It lights that
// normal with a fixed light and keeps a sharp specular highlight, raised to the power 30, only on
// the slopes.
void plastic_wrap(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float hs = fx.get("highlightStrength");
  const float dt = fx.get("detail");
  const float sm = fx.get("smoothness");
  std::vector<float> lp = luma_plane(win);
  // Lower detail adds blur: detail 15 adds nothing, and detail 0 adds a radius of 3.
  fxutil::gauss_blur_n(lp, win.w, win.h, 1, 0.5f * sm + 0.5f + 0.2f * (15.0f - dt));
  const Gradients grad = sobel(lp, win.w, win.h);
  const std::vector<float>& gx = grad.gx;
  const std::vector<float>& gy = grad.gy;
  // The light direction has unit length; its three squares sum to 1.
  constexpr float lx = -0.18686022f, ly = -0.26990920f, lz = 0.94458050f;
  const float gain = 1.3f * (hs / 20.0f);
  for_pixels(win, [&](float* p, int32_t, int32_t, std::size_t i) {
    const float nx = -14.0f * gx[i], ny = -14.0f * gy[i];
    const float len = std::max(std::sqrt(nx * nx + ny * ny + 1.0f), 1e-9f);
    const float nz = 1.0f / len;
    const float d = lx * nx / len + ly * ny / len + lz * nz;
    const float spec = std::pow(std::max(d, 0.0f), 30.0f);
    // A flat area has nz = 1 and so e = 0. Both smoothsteps are then 0, and the pixel only dims to
    // 88 percent.
    const float e = 1.0f - nz;
    const float v = spec * smoothstep(0.01f, 0.12f, e) + 0.25f * smoothstep(0.25f, 0.6f, e);
    for (int c = 0; c < 3; ++c) p[c] = 0.88f * p[c] + gain * v;
  });
}

// Quantises each channel to posterization + 2 levels, then darkens pixels where the gradient of
// blurred luma is strong.
void poster_edges(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float et = fx.get("edgeThickness");
  const float ei = fx.get("edgeIntensity");
  const float po = fx.get("posterization");
  std::vector<float> lp = luma_plane(win);
  fxutil::gauss_blur_n(lp, win.w, win.h, 1, 0.6f * et + 0.6f);
  const std::vector<float> g = grad_mag(lp, win.w, win.h);
  const float k = ei / 10.0f;
  const float q = std::max(po + 1.0f, 1.0f);
  // For example, edgeIntensity 10 gives k = 1, gain 4 and strength 1, so the strongest edges turn
  // black.
  const float gain = 3.0f * k + 1.0f;
  const float strength = 0.45f * k + 0.55f;
  for_pixels(win, [&](float* p, int32_t, int32_t, std::size_t i) {
    const float m = 1.0f - strength * smoothstep(0.015f, 0.06f, gain * g[i]);
    for (int c = 0; c < 3; ++c) p[c] = quant(p[c], q) * m;
  });
}

void rough_pastels(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float sl = fx.get("strokeLength");
  const float sd = fx.get("strokeDetail");
  // A strokeLength below 1 skips the stroke pass, but the relief below still runs.
  if (sl >= 1.0f) {
    // strokeDetail runs from 1 to 20 and maps q to 0..1. More detail means less blur and keeps up
    // to 60 percent of the original pixel.
    const float q = (sd - 1.0f) / 19.0f;
    // The copy is blurred separately so the samples read colours that this pass has not yet
    // overwritten.
    Win blurred = win;
    fxutil::gauss_blur_n(blurred.pixels, win.w, win.h, 3, 1.2f * (1.0f - q) + 0.6f);
    const float ls = std::max(sl + 2.0f, 1.0f);
    for_pixels(win, [&](float* p, int32_t x, int32_t y) {
      const float fx0 = float(x) + 0.5f, fy0 = float(y) + 0.5f;
      const float a = fx0 * kDiagonal, b = fy0 * kDiagonal;
      const auto [f, o] = segment(a - b, floor_i32((a + b) / 1.5f), 51, ls);
      // Sampling at the middle of the segment gives every pixel of one stroke the same colour.
      const Rgb smp = blurred.sample(fx0 + o, fy0 - o);
      const float st = strokes(x, y, -1, 52, 0.5f * sl + 2.0f, 0.8f);
      const float k = (st - 0.5f) * 0.12f + (0.5f - std::fabs(f - 0.5f)) * 0.06f;
      for (int c = 0; c < 3; ++c) p[c] = smp[c] + (p[c] - smp[c]) * (0.6f * q) + k;
    });
  }
  const float relief = fx.get("relief");
  if (relief <= 0.0f) return;
  const std::string_view kind = fx.choice("texture");
  const float scale = std::clamp(fx.get("scaling") / 100.0f, 0.5f, 2.0f);
  const std::pair<float, float> light = light_dir(fx.choice("light"));
  const float lx = light.first, ly = light.second;
  const float sign = fx.get("invert") != 0.0f ? -1.0f : 1.0f;
  // The factor is negative, and invert flips the sign of the texture slopes.
  const float kr = -3.0f * relief / 50.0f;
  const float ll = std::sqrt(lx * lx + ly * ly + 1.0f);
  auto shade_pixel = [&](float* p, float dx, float dy) {
    const float nx = kr * dx, ny = kr * dy;
    const float nl = std::sqrt(nx * nx + ny * ny + 1.0f);
    // Divides the cosine between the light and the normal by its value on a flat surface, so flat
    // gives 1 and s = 0, leaving the pixel unchanged. The clamp keeps s in -1..1.
    const float shade = ((lx * nx + ly * ny + 1.0f) / (ll * nl)) / (1.0f / ll);
    const float s = std::clamp(shade, 0.0f, 2.0f) - 1.0f;
    const float lu = clamp01(lum(p));
    // Dark pixels take the full relief (amount 1), while white pixels take 0.15.
    const float amount = 0.85f * (1.0f - lu) + 0.15f;
    for (int c = 0; c < 3; ++c) p[c] = p[c] * (1.0f + amount * s);
  };
  // Below 2^24 a position one pixel on is the neighbour's own position, so
  // the texture can be computed once per pixel and read by its neighbours.
  constexpr int64_t kExact = (int64_t(1) << 24) - 2;
  const Rect& r = win.rect;
  if (r.x0 > -kExact && r.y0 > -kExact && int64_t(r.x0) + int64_t(win.w) < kExact &&
      int64_t(r.y0) + int64_t(win.h) < kExact) {
    // Builds a texture grid with a one-pixel border around the window, so the central differences
    // can read the neighbours without computing the texture again.
    const std::vector<float> tex = texture_grid(kind, win, scale);
    const std::size_t tw = win.w + 2;
    for_pixels(win, [&](float* p, int32_t, int32_t, std::size_t i) {
      // Maps window index i to the padded grid. For example, w = 4 and i = 5 gives row 1, column
      // 1, so at = 2 × 6 + 2 = 14.
      const std::size_t at = (i / win.w + 1) * tw + i % win.w + 1;
      shade_pixel(p, sign * (tex[at + 1] - tex[at - 1]) * 0.5f, sign * (tex[at + tw] - tex[at - tw]) * 0.5f);
    });
    return;
  }
  // Outside the exact range each pixel computes the texture four times, once at each neighbour.
  for_pixels(win, [&](float* p, int32_t xi, int32_t yi) {
    const float x = float(xi), y = float(yi);
    shade_pixel(p, sign * (texture(kind, x + 1.0f, y, scale) - texture(kind, x - 1.0f, y, scale)) * 0.5f,
          sign * (texture(kind, x, y + 1.0f, scale) - texture(kind, x, y - 1.0f, scale)) * 0.5f);
  });
}

void smudge_stick(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float sl = fx.get("strokeLength");
  const float ha = fx.get("highlightArea");
  const float it = fx.get("intensity");
  // Smears along the (1, 1) diagonal over 1.5 × strokeLength pixels.
  line_blur(win.pixels, 3, win.w, win.h, 1, 1, size_trunc(1.5f * sl));
  const Highlight highlight(ha, it);
  for_pixels(win, [&](float* p, int32_t, int32_t) {
    const float lu = lum(p);
    // Darkens shadows by up to 30 percent and leaves white unchanged.
    for (int c = 0; c < 3; ++c) p[c] = p[c] * (0.3f * lu + 0.7f);
    highlight.lift(p, lu);
  });
}

void sponge(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float bs = fx.get("brushSize");
  const float df = fx.get("definition");
  const float sm = fx.get("smoothness");
  kuwahara(win, size_trunc(bs) + 1);
  const float dd = df / 25.0f;
  const float sc = 0.5f * sm + 1.5f;
  const float contrast = 0.6f * dd + 1.0f;
  for_pixels(win, [&](float* p, int32_t x, int32_t y) {
    const float f = fbm(61, float(x) / sc, float(y) / sc);
    // Darkens blotches where fbm lies between 0.58 and 0.75, by up to 40 percent × definition /
    // 25.
    const float m = 1.0f - 0.4f * dd * smoothstep(0.58f, 0.75f, f);
    for (int c = 0; c < 3; ++c) p[c] = clamp01((p[c] - 0.5f) * contrast + 0.5f) * m;
  });
}

void underpainting(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float bs = fx.get("brushSize");
  const float tc = fx.get("textureCoverage");
  // Keeps the unblurred pixels so the result can stay 80 percent of the way from them to the blur.
  const std::vector<float> orig = win.pixels;
  fxutil::gauss_blur_n(win.pixels, win.w, win.h, 3, 0.4f * bs + 0.5f);
  for_pixels(win, [&](float* p, int32_t, int32_t, std::size_t i) {
    for (int c = 0; c < 3; ++c) p[c] = orig[i * 3 + c] + (p[c] - orig[i * 3 + c]) * 0.8f;
    const float lu = lum(p);
    // Raises saturation by 15 percent around each pixel's own luma.
    for (int c = 0; c < 3; ++c) p[c] = lu + (p[c] - lu) * 1.15f;
  });
  // Coverage scales the relief: 0 halves it, and 40 doubles it.
  texturize(win, fx.choice("texture"), fx.choice("light"), fx.get("invert") != 0.0f, fx.get("scaling"),
            fx.get("relief") * (1.5f * tc / 40.0f + 0.5f));
}

void watercolor(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float bd = fx.get("brushDetail");
  const float si = fx.get("shadowIntensity");
  const float tx = fx.get("texture");
  // brushDetail 15 gives a Kuwahara radius of 1; brushDetail 0 gives trunc(6) + 1 = 7.
  kuwahara(win, size_trunc((15.0f - bd) / 2.5f) + 1);
  const std::vector<float> g = grad_mag(luma_plane(win), win.w, win.h);
  const float s = si / 10.0f;
  const float amp = 0.04f * (tx - 1.0f);
  const float e = 8.0f * s + 3.0f;
  const float gamma = 0.6f * s + 1.1f;
  for_pixels(win, [&](float* p, int32_t x, int32_t y, std::size_t i) {
    const float nz = amp * (fbm(71, float(x) / 3.0f, float(y) / 3.0f) - 0.5f);
    // Edges darken by up to 60 percent, and a higher shadowIntensity raises the gain so weaker
    // edges darken too.
    const float k = 1.0f - 0.6f * clamp01(e * g[i]);
    const float lu = lum(p);
    for (int c = 0; c < 3; ++c) {
      const float c1 = lu + 1.2f * (p[c] - lu);
      // The gamma is above 1 (1.1 to 1.7 for a shadowIntensity of 0 to 10), so midtones darken.
      p[c] = std::pow(clamp01(k * c1 + nz), gamma);
    }
  });
}

}  // namespace ornifex_algo::artistic_fx::fx
