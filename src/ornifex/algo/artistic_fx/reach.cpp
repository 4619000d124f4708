// How far beyond its output each effect reads: the margin of a stack entry.
// Every effect's margin covers the neighbourhood it reads, including the
// radii of the box passes its Gaussian blurs make.
#include <cmath>

#include "base/saturate.h"
#include "ornifex/algo/artistic_fx/render.h"
#include "ornifex/algo/artistic_fx/routines.h"
#include "ornifex/algo/fxutil.h"

namespace ornifex_algo::artistic_fx {

namespace {

int32_t trunc_i(float v) { return quiba::sat_cast<int32_t>(v); }
int32_t ceil_i(float v) { return quiba::sat_cast<int32_t>(std::ceil(v)); }

// The total radius of the three box passes of a Gaussian blur of sigma, plus
// `with` when the blur runs (sigma >= 0.3), else `without`.
int32_t blur_term(float sigma, int32_t with, int32_t without) {
  if (!(sigma >= 0.3f)) return without;
  const auto r = fxutil::gauss_box_radii(sigma);
  return int32_t(r[0] + r[1] + r[2]) + with;
}

// The radius of a box of size n: max(1, n - n/2).
int32_t box_k(int64_t n) { return int32_t(std::max<int64_t>(1, n - n / 2)); }

int32_t margin_of(const GalleryEffect& e) {
  auto g = [&](const char* name) { return e.get(name); };
  switch (e.filter.value) {
    case 0: return 2;                                                                              // Colored Pencil
    case 1: return blur_term(g("edgeSimplicity") * (1.1f - 0.3f * g("edgeFidelity")) + 0.5f, 1, 0);  // Cutout
    case 2:                                                                                        // Dry Brush
    case 4: return 2 * box_k(int64_t(trunc_i(g("brushSize"))) + 1) + 5;                            // Fresco
    case 3: return 0;                                                                              // Film Grain
    case 5: return blur_term(0.6f * std::fabs(g("glowSize")) + 0.5f, 1, 0);                        // Neon Glow
    case 6: return 2 * box_k(int64_t(std::min<std::size_t>(daubs_radius(e), INT32_MAX))) + 6;     // Paint Daubs
    case 7:                                                                                        // Palette Knife
      return 2 * box_k(trunc_i(std::max(g("strokeSize") / 3.0f, 1.0f))) + 1 + blur_term(0.5f * g("softness"), 1, 0);
    case 8: return blur_term(0.5f * g("smoothness") + 0.5f + 0.2f * (15.0f - g("detail")), 3, 2);  // Plastic Wrap
    case 9: return blur_term(0.6f * g("edgeThickness") + 0.6f, 3, 2);                              // Poster Edges
    case 10: return trunc_i(0.5f * (g("strokeLength") + 2.0f)) + 8;                                // Rough Pastels
    case 11: return trunc_i(1.5f * g("strokeLength")) + 2;                                         // Smudge Stick
    case 12: return 2 * box_k(int64_t(trunc_i(g("brushSize"))) + 1) + 1;                           // Sponge
    case 13: return blur_term(0.4f * g("brushSize") + 0.5f, 1, 0);                                 // Underpainting
    case 14: return 2 * box_k(int64_t(trunc_i((15.0f - g("brushDetail")) / 2.5f)) + 1) + 3;       // Watercolor
    case 15:                                                                                       // Accented Edges
      return blur_term(0.3f * g("smoothness") + 0.4f, 3, 2) + blur_term(0.5f * g("edgeWidth"), 1, 0);
    case 16: return trunc_i(0.5f * std::max(g("strokeLength"), 3.0f)) + 7;                         // Angled Strokes
    case 17: return trunc_i(g("strokeLength") / 3.0f) + 4;                                         // Crosshatch
    case 18: return 9;                                                                             // Dark Strokes
    case 19: return trunc_i(0.5f * g("strokeLength")) + 3;                                         // Ink Outlines
    case 20: return ceil_i(g("sprayRadius")) + 2;                                                  // Spatter
    case 21: return ceil_i(g("sprayRadius")) + trunc_i(0.5f * g("strokeLength")) + 3;              // Sprayed Strokes
    case 22: return blur_term(0.2f * g("strokeWidth"), 3, 2) + trunc_i(0.5f * g("strokeWidth"));   // Sumi-e
    case 23: return 0;                                                                             // Diffuse Glow
    case 24: return ceil_i(2.0f * g("distortion")) + 2;                                            // Glass
    case 25: return ceil_i(0.9f * g("rippleMagnitude")) + 2;                                       // Ocean Ripple
    case 26: return blur_term(0.5f * g("smoothness") + 0.3f + 0.12f * (15.0f - g("detail")), 3, 2);  // Bas Relief
    case 27: return 0;                                                                             // Chalk & Charcoal
    case 28: return 4;                                                                             // Charcoal
    case 29: return blur_term(0.4f * g("smoothness") + 1.0f, 3, 2);                                // Chrome
    case 30: return 0;                                                                             // Conté Crayon
    case 31: return trunc_i(0.5f * g("strokeLength")) + 2;                                         // Graphic Pen
    case 32: return blur_term(0.3f * g("size") + 0.5f, 1, 0);                                      // Halftone Pattern
    case 33: return 7;                                                                             // Note Paper
    case 34: return blur_term(0.5f * g("detail") + 1.0f, 1, 0);                                    // Photocopy
    case 35: return blur_term(0.8f * g("smoothness") + 0.5f, 7, 6);                                // Plaster
    case 36: return 0;                                                                             // Reticulation
    case 37: return blur_term(0.3f * g("smoothness") + 0.3f, 1, 0);                                // Stamp
    case 38: return 2;                                                                             // Torn Edges
    case 39: return 2 * trunc_i(g("fiberLength") / 6.0f) + 2;                                      // Water Paper
    case 40:                                                                                       // Glowing Edges
      return blur_term(0.25f * g("smoothness") + 0.3f, 3, 2) + blur_term(0.4f * g("edgeWidth"), 1, 0);
    case 41: return 0;                                                                             // Craquelure
    case 42: return 0;                                                                             // Grain
    case 43: return 0;                                                                             // Mosaic Tiles
    case 44: return ceil_i(1.5f * g("squareSize") + 3.0f) + 2;                                     // Patchwork
    case 45: return ceil_i(2.5f * (1.6f * g("cellSize") + 1.0f)) + 2;                              // Stained Glass
    default: return 0;                                                                             // Texturizer
  }
}

}  // namespace

uint32_t effect_reach(const GalleryEffect& effect) { return uint32_t(std::max(margin_of(effect), 0)); }

uint32_t reach(const std::vector<GalleryEffect>& effects) {
  uint32_t sum = 0;
  for (const GalleryEffect& e : effects) sum += effect_reach(e);
  return sum;
}

}  // namespace ornifex_algo::artistic_fx
