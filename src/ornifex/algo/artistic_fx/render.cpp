#include "ornifex/algo/artistic_fx/render.h"

#include <algorithm>
#include <cmath>

#include "base/fill.h"
#include "ornifex/algo/artistic_fx/effects.h"
#include "ornifex/algo/fxutil.h"
#include "ornifex/algo/kernel.h"
#include "ornifex/raster/surface.h"

namespace ornifex_algo::artistic_fx {

namespace {

// One branch per effect, in effect order; null where this build does not
// have the effect yet.
constexpr fx::Branch kBranches[GalleryFilter::kCount] = {
    nullptr,  // 0 Colored Pencil
    nullptr,  // 1 Cutout
    nullptr,  // 2 Dry Brush
    nullptr,  // 3 Film Grain
    nullptr,  // 4 Fresco
    nullptr,  // 5 Neon Glow
    nullptr,  // 6 Paint Daubs
    nullptr,  // 7 Palette Knife
    nullptr,  // 8 Plastic Wrap
    nullptr,  // 9 Poster Edges
    nullptr,  // 10 Rough Pastels
    nullptr,  // 11 Smudge Stick
    nullptr,  // 12 Sponge
    nullptr,  // 13 Underpainting
    nullptr,  // 14 Watercolor
    nullptr,  // 15 Accented Edges
    nullptr,  // 16 Angled Strokes
    nullptr,  // 17 Crosshatch
    nullptr,  // 18 Dark Strokes
    nullptr,  // 19 Ink Outlines
    nullptr,  // 20 Spatter
    nullptr,  // 21 Sprayed Strokes
    nullptr,  // 22 Sumi-e
    nullptr,  // 23 Diffuse Glow
    nullptr,  // 24 Glass
    nullptr,  // 25 Ocean Ripple
    nullptr,  // 26 Bas Relief
    nullptr,  // 27 Chalk & Charcoal
    nullptr,  // 28 Charcoal
    nullptr,  // 29 Chrome
    nullptr,  // 30 Conté Crayon
    nullptr,  // 31 Graphic Pen
    nullptr,  // 32 Halftone Pattern
    nullptr,  // 33 Note Paper
    nullptr,  // 34 Photocopy
    nullptr,  // 35 Plaster
    nullptr,  // 36 Reticulation
    nullptr,  // 37 Stamp
    nullptr,  // 38 Torn Edges
    nullptr,  // 39 Water Paper
    nullptr,  // 40 Glowing Edges
    &fx::craquelure,  // 41 Craquelure
    &fx::grain,  // 42 Grain
    &fx::mosaic_tiles,  // 43 Mosaic Tiles
    &fx::patchwork,  // 44 Patchwork
    &fx::stained_glass,  // 45 Stained Glass
    &fx::texturizer,  // 46 Texturizer
};

std::string not_implemented(GalleryFilter f) { return quiba::fill(kFilterNotImplemented, {GalleryFilter::name(f)}); }

}  // namespace

Rgb Win::at(int32_t x, int32_t y) const {
  if (w == 0 || h == 0) return {0.0f, 0.0f, 0.0f};
  const int64_t i = std::clamp<int64_t>(int64_t(x) - rect.x0, 0, int64_t(w) - 1);
  const int64_t j = std::clamp<int64_t>(int64_t(y) - rect.y0, 0, int64_t(h) - 1);
  const float* p = px(std::size_t(i), std::size_t(j));
  return {p[0], p[1], p[2]};
}

Rgb Win::sample(float x, float y) const {
  if (w == 0 || h == 0) return {0.0f, 0.0f, 0.0f};
  // NaN positions read the window's first pixel.
  // The position relative to the window is taken in doubles, where it is
  // exact: in floats its rounding would depend on where the window starts,
  // and so on how the image was cut into tiles.
  const double fx = std::clamp(double(x) - 0.5 - double(rect.x0), 0.0, double(w - 1));
  const double fy = std::clamp(double(y) - 0.5 - double(rect.y0), 0.0, double(h - 1));
  const std::size_t i0 = std::size_t(quiba::sat_cast<int64_t>(std::floor(fx)));
  const std::size_t j0 = std::size_t(quiba::sat_cast<int64_t>(std::floor(fy)));
  const std::size_t i1 = std::min(i0 + 1, w - 1), j1 = std::min(j0 + 1, h - 1);
  const float tx = fx == fx ? float(fx - double(i0)) : 0.0f, ty = fy == fy ? float(fy - double(j0)) : 0.0f;
  const float *a = px(i0, j0), *b = px(i1, j0), *c = px(i0, j1), *d = px(i1, j1);
  Rgb out;
  for (int k = 0; k < 3; ++k) {
    const float top = a[k] + (b[k] - a[k]) * tx;
    const float bottom = c[k] + (d[k] - c[k]) * tx;
    out[k] = top + (bottom - top) * ty;
  }
  return out;
}

bool built(GalleryFilter filter) { return filter.value < GalleryFilter::kCount && kBranches[filter.value]; }

std::string unavailable(const std::vector<GalleryEffect>& effects) {
  for (const GalleryEffect& e : effects)
    if (!built(e.filter)) return not_implemented(e.filter);
  return {};
}

quiba::Status apply(const GalleryEffect& effect, Win& window, const TileContext& ctx) {
  if (!built(effect.filter)) return quiba::fail(not_implemented(effect.filter));
  kBranches[effect.filter.value](effect, window, ctx);
  return {};
}

TilePixels run(const std::vector<GalleryEffect>& effects, const Image& tile, const Rect& out, const TileContext& ctx) {
  if (tile.rect.empty() || effects.empty()) return Image::crop(tile, out);
  const std::size_t ch = tile.channels;
  fxutil::require_channels(ch, "filter gallery");
  const bool alpha = ctx.has_alpha != 0;
  const ornifex_color::PixelFormat format = fxutil::pixel_format(ctx.model, alpha);

  Win win;
  win.rect = tile.rect;
  win.w = std::size_t(tile.rect.width());
  win.h = std::size_t(tile.rect.height());
  win.pixels.assign(win.w * win.h * 3, 0.0f);
  const std::size_t whole = std::min(tile.data.size() / ch, win.w * win.h);
  for (std::size_t k = 0; k < whole; ++k) {
    const auto rgba = ornifex_raster::to_rgba(format, tile.data.data() + k * ch);
    std::copy(rgba.begin(), rgba.begin() + 3, win.pixels.begin() + std::ptrdiff_t(k * 3));
  }

  for (const GalleryEffect& e : effects) QUIBA_TRY_STATUS(apply(e, win, ctx));

  std::vector<float> result = Image::crop(tile, out);
  const std::size_t width = out.width();
  float scratch[8];
  for (std::size_t k = 0; k * ch + ch <= result.size(); ++k) {
    float* p = result.data() + k * ch;
    const float a = alpha ? p[ch - 1] : 1.0f;
    const int32_t x = int32_t(int64_t(out.x0) + int64_t(k % width));
    const int32_t y = int32_t(int64_t(out.y0) + int64_t(k / width));
    const Rgb c = win.at(x, y);
    const std::size_t n = ornifex_raster::from_rgba_into(
        alpha, ctx.model, {std::clamp(c[0], 0.0f, 1.0f), std::clamp(c[1], 0.0f, 1.0f), std::clamp(c[2], 0.0f, 1.0f), a},
        scratch);
    std::copy(scratch, scratch + std::min(ch, n), p);
    if (alpha) p[ch - 1] = a;
  }
  return result;
}

}  // namespace ornifex_algo::artistic_fx
