// Gallery effects of the Sketch category, Note Paper to Water Paper.
#include <cmath>
#include <vector>

#include "ornifex/algo/fxutil.h"
#include "ornifex/algo/artistic_fx/effect_math.h"

namespace ornifex_algo::artistic_fx::fx {

// Thresholds the blurred luma at imageBalance/50 into a mask, blurs that mask, mixes the two
// colours by it and embosses its Sobel slopes.
void note_paper(const GalleryEffect& fx, Win& win, const TileContext&) {
  std::vector<float> plane = luma_plane(win);
  fxutil::gauss_blur_n(plane, win.w, win.h, 1, 1.0f);
  const float b = fx.get("imageBalance") / 50.0f;
  for (float& v : plane) v = smoothstep(b - 0.05f, b + 0.05f, v);
  std::vector<float>& mask = plane;
  fxutil::gauss_blur_n(mask, win.w, win.h, 1, 1.2f);
  const Gradients grad = sobel(mask, win.w, win.h);
  const std::vector<float>& gx = grad.gx;
  const std::vector<float>& gy = grad.gy;
  const float g = fx.get("graininess") / 20.0f;
  // Relief 25 gives -6; the sign sets which side of a mask edge rises.
  const float r = fx.get("relief") / 25.0f * -6.0f;
  for_pixels(win, [&](float* p, int32_t x, int32_t y, std::size_t i) {
    // A slope facing the light, with a = c = -1, shades about 1.39; the clamp caps the shade at 2.
    const float a = r * gx[i], c = r * gy[i];
    // Lit from the top left; 1 on flat paper.
    const float shade = std::clamp(
        ((a * -0.70710677f + c * -0.70710677f) + 1.0f) / (std::sqrt(a * a + c * c + 1.0f) * 1.4142135f) / 0.70710677f,
        0.0f, 2.0f);
    // The grain is signed, ±0.15 at graininess 20, and is the same for all channels.
    const float n = (cell_hash(x, y, 161) - 0.5f) * g * 0.3f;
    const Rgb m = mix(fx.foreground, fx.background, mask[i]);
    // No clamp follows, so a shade above 1 can push channels past 1.
    for (int k = 0; k < 3; ++k) p[k] = (m[k] + n) * shade;
  });
}

void photocopy(const GalleryEffect& fx, Win& win, const TileContext&) {
  const std::vector<float> plane = luma_plane(win);
  std::vector<float> around = plane;
  fxutil::gauss_blur_n(around, win.w, win.h, 1, fx.get("detail") * 0.5f + 1.0f);
  const float a = fx.get("darkness") / 50.0f;
  const float k = a * 8.0f + 1.0f;
  for_pixels(win, [&](float* p, int32_t, int32_t, std::size_t i) {
    // Inks pixels darker than their blurred surroundings. k runs from 1 to 9 for darkness 0 to 50,
    // so at k 9 a pixel only 0.01 below its surroundings is fully inked.
    const float t1 = smoothstep(0.0f, -0.06f, (plane[i] - around[i]) * k);
    const float t2 = smoothstep(0.35f, 0.05f, plane[i]);
    // Areas that are dark outright, full below luma 0.05, add ink at up to 1.5 times darkness/50.
    store(p, mix(fx.background, fx.foreground, clamp01(a * t2 * 1.5f + t1)));
  });
}

void plaster(const GalleryEffect& fx, Win& win, const TileContext&) {
  std::vector<float> plane = luma_plane(win);
  fxutil::gauss_blur_n(plane, win.w, win.h, 1, fx.get("smoothness") * 0.8f + 0.5f);
  const float b = fx.get("imageBalance") / 50.0f;
  // Edges running from high to low make the dark areas the raised part of the mask.
  for (float& v : plane) v = smoothstep(b + 0.1f, b - 0.1f, v);
  std::vector<float>& mask = plane;
  fxutil::gauss_blur_n(mask, win.w, win.h, 1, 1.5f);
  const Gradients grad = sobel(mask, win.w, win.h);
  const std::vector<float>& gx = grad.gx;
  const std::vector<float>& gy = grad.gy;
  const std::pair<float, float> light = light_dir(fx.choice("light"));
  const float lx = light.first, ly = light.second;
  const float ln = std::sqrt(lx * lx + ly * ly + 1.0f);
  for_pixels(win, [&](float* p, int32_t, int32_t, std::size_t i) {
    const float a = gx[i] * -6.0f, c = gy[i] * -6.0f;
    // Dividing by 1/ln makes a flat surface shade exactly 1 for any light direction.
    const float shade =
        std::clamp(((lx * a + ly * c) + 1.0f) / (ln * std::sqrt(a * a + c * c + 1.0f)) / (1.0f / ln), 0.0f, 2.0f);
    // Ink reaches only 60% of the way at full mask.
    const Rgb m = mix(fx.background, fx.foreground, mask[i] * 0.6f);
    for (int k = 0; k < 3; ++k) p[k] = m[k] * shade;
  });
}

void reticulation(const GalleryEffect& fx, Win& win, const TileContext&) {
  // low goes from the background to 60% of the way toward the foreground at level 50; high goes
  // from 30% to 100%.
  const Rgb low = mix(fx.background, fx.foreground, fx.get("backgroundLevel") / 50.0f * 0.6f);
  const Rgb high = mix(fx.background, fx.foreground, fx.get("foregroundLevel") / 50.0f * 0.7f + 0.3f);
  const float amp = fx.get("density") / 50.0f * 1.2f + 0.4f;
  for_pixels(win, [&](float* p, int32_t x, int32_t y) {
    const float vn = value_noise(172, float(x) / 1.8f, float(y) / 1.8f);
    const float m = cell_hash(x, y, 171) * 0.5f + vn * 0.5f;
    // The value is darkness plus noise, half per-pixel hash and half value noise at x/1.8. Density
    // 50 gives amp 1.6, so noise alone decides the mid-greys.
    const float v = (1.0f - lum(p)) + amp * (m - 0.5f);
    store(p, mix(low, high, smoothstep(0.45f, 0.55f, v)));
  });
}

void stamp(const GalleryEffect& fx, Win& win, const TileContext&) {
  std::vector<float> plane = luma_plane(win);
  fxutil::gauss_blur_n(plane, win.w, win.h, 1, fx.get("smoothness") * 0.3f + 0.3f);
  // Balance 25 puts the threshold at luma 0.5, inside a 0.04 band.
  const float b = fx.get("lightDarkBalance") / 50.0f;
  for_pixels(win, [&](float* p, int32_t, int32_t, std::size_t i) {
    store(p, mix(fx.background, fx.foreground, smoothstep(b + 0.02f, b - 0.02f, plane[i])));
  });
}

void torn_edges(const GalleryEffect& fx, Win& win, const TileContext&) {
  std::vector<float> plane = luma_plane(win);
  fxutil::gauss_blur_n(plane, win.w, win.h, 1, 1.0f);
  const float b = fx.get("imageBalance") / 50.0f;
  // Less smoothness roughens the edge more: amp is 0.35 at smoothness 1 and about 0.023 at 15.
  // Contrast 5 gives a ±0.05 threshold band.
  const float amp = (16.0f - fx.get("smoothness")) / 15.0f * 0.35f;
  const float hw = 0.25f / fx.get("contrast");
  for_pixels(win, [&](float* p, int32_t x, int32_t y, std::size_t i) {
    const float v = plane[i] + amp * (fbm(181, float(x) / 2.0f, float(y) / 2.0f) - 0.5f);
    store(p, mix(fx.background, fx.foreground, smoothstep(b + hw, b - hw, v)));
  });
}

void water_paper(const GalleryEffect& fx, Win& win, const TileContext&) {
  const float len = fx.get("fiberLength");
  // Blurs the pixels along rows and then along columns, with a radius from fiberLength/6; length
  // 60 gives 10.
  const std::size_t r = size_trunc(len / 6.0f);
  line_blur(win.pixels, 3, win.w, win.h, 1, 0, r);
  line_blur(win.pixels, 3, win.w, win.h, 0, 1, r);
  // The 0.5 floor keeps the divisor of the noise stretch positive.
  const float f = std::max(len, 0.5f);
  const float c = fx.get("contrast") / 100.0f * 1.6f + 0.2f;
  const float bo = (fx.get("brightness") / 100.0f - 0.5f) * 0.8f;
  for_pixels(win, [&](float* p, int32_t x, int32_t y) {
    const float along_x = value_noise(191, float(x) / f, float(y));
    const float along_y = value_noise(192, float(y) / f, -float(x));
    // Noise stretched by f along x and along y forms the fibres; the larger of the two sets the
    // gain.
    const float k = std::max(along_x, along_y) * 0.25f + 0.85f;
    // Contrast spans 0.2..1.8 around 0.5, and brightness shifts by -0.4..0.4, over settings
    // 0..100.
    for (int ch = 0; ch < 3; ++ch) p[ch] = ((p[ch] * k - 0.5f) * c + 0.5f) + bo;
  });
}

}  // namespace ornifex_algo::artistic_fx::fx
