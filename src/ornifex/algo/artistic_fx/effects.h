/*
 * Declares one entry point per gallery effect, all with the single signature named by Branch, so
 * any of them can be stored and called through that pointer type. Each body shown in the sibling
 * files reads its settings from the GalleryEffect by name, through get for numbers and choice for
 * words. It then rewrites the window's interleaved RGB floats, three per pixel in row-major order.
 * Effects that blur, smear or sample neighbours first copy the window or build a separate plane,
 * because for_pixels writes each pixel in place as it walks. In the shown bodies the TileContext
 * is left unnamed.
 */
#pragma once
// The branches of the gallery dispatch, one per effect (Dry Brush and Fresco
// share one, as do Spatter and Sprayed Strokes). Each reads its parameters
// from the entry and changes the working window in place; clamping and alpha
// are left to the renderer. The bodies live in one file per category.
#include "ornifex/algo/artistic_fx/render.h"

namespace ornifex_algo::artistic_fx::fx {

using Branch = void (*)(const GalleryEffect& effect, Win& window, const TileContext& ctx);

// Artistic
void colored_pencil(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void cutout(const GalleryEffect& effect, Win& window, const TileContext& ctx);
// One body serves two effects: it tests fx.filter.value against kFresco (4), and only in that case
// adds the gradient darkening and the contrast curve.
void dry_brush_fresco(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void film_grain(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void neon_glow(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void paint_daubs(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void palette_knife(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void plastic_wrap(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void poster_edges(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void rough_pastels(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void smudge_stick(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void sponge(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void underpainting(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void watercolor(const GalleryEffect& effect, Win& window, const TileContext& ctx);

// Brush Strokes
void accented_edges(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void angled_strokes(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void crosshatch(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void dark_strokes(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void ink_outlines(const GalleryEffect& effect, Win& window, const TileContext& ctx);
// One body serves two effects: it tests fx.filter.value against kSprayedStrokes (21), and only in
// that case uses the fixed noise scale and adds the smear.
void spatter_sprayed(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void sumi_e(const GalleryEffect& effect, Win& window, const TileContext& ctx);

// Distort
void diffuse_glow(const GalleryEffect& effect, Win& window, const TileContext& ctx);
// Reads the shared texture settings (texture, scaling, invert), and its displacement is clamped to
// twice the distortion setting.
void glass(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void ocean_ripple(const GalleryEffect& effect, Win& window, const TileContext& ctx);

// Sketch
void bas_relief(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void chalk_charcoal(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void charcoal(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void chrome(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void conte_crayon(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void graphic_pen(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void halftone_pattern(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void note_paper(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void photocopy(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void plaster(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void reticulation(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void stamp(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void torn_edges(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void water_paper(const GalleryEffect& effect, Win& window, const TileContext& ctx);

// Stylize
void glowing_edges(const GalleryEffect& effect, Win& window, const TileContext& ctx);

// Texture
void craquelure(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void grain(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void mosaic_tiles(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void patchwork(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void stained_glass(const GalleryEffect& effect, Win& window, const TileContext& ctx);
void texturizer(const GalleryEffect& effect, Win& window, const TileContext& ctx);

}  // namespace ornifex_algo::artistic_fx::fx
