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
    &fx::colored_pencil,  // 0 Colored Pencil
    &fx::cutout,  // 1 Cutout
    &fx::dry_brush_fresco,  // 2 Dry Brush
    &fx::film_grain,  // 3 Film Grain
    &fx::dry_brush_fresco,  // 4 Fresco
    &fx::neon_glow,  // 5 Neon Glow
    &fx::paint_daubs,  // 6 Paint Daubs
    &fx::palette_knife,  // 7 Palette Knife
    &fx::plastic_wrap,  // 8 Plastic Wrap
    &fx::poster_edges,  // 9 Poster Edges
    &fx::rough_pastels,  // 10 Rough Pastels
    &fx::smudge_stick,  // 11 Smudge Stick
    &fx::sponge,  // 12 Sponge
    &fx::underpainting,  // 13 Underpainting
    &fx::watercolor,  // 14 Watercolor
    &fx::accented_edges,  // 15 Accented Edges
    &fx::angled_strokes,  // 16 Angled Strokes
    &fx::crosshatch,  // 17 Crosshatch
    &fx::dark_strokes,  // 18 Dark Strokes
    &fx::ink_outlines,  // 19 Ink Outlines
    &fx::spatter_sprayed,  // 20 Spatter
    &fx::spatter_sprayed,  // 21 Sprayed Strokes
    &fx::sumi_e,  // 22 Sumi-e
    &fx::diffuse_glow,  // 23 Diffuse Glow
    &fx::glass,  // 24 Glass
    &fx::ocean_ripple,  // 25 Ocean Ripple
    &fx::bas_relief,  // 26 Bas Relief
    &fx::chalk_charcoal,  // 27 Chalk & Charcoal
    &fx::charcoal,  // 28 Charcoal
    &fx::chrome,  // 29 Chrome
    &fx::conte_crayon,  // 30 Conté Crayon
    &fx::graphic_pen,  // 31 Graphic Pen
    &fx::halftone_pattern,  // 32 Halftone Pattern
    &fx::note_paper,  // 33 Note Paper
    &fx::photocopy,  // 34 Photocopy
    &fx::plaster,  // 35 Plaster
    &fx::reticulation,  // 36 Reticulation
    &fx::stamp,  // 37 Stamp
    &fx::torn_edges,  // 38 Torn Edges
    &fx::water_paper,  // 39 Water Paper
    &fx::glowing_edges,  // 40 Glowing Edges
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
