// Surface Blur, and its preset Despeckle.
#include "ornifex/algo/blur/surface.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct SurfaceBlur {
  // Two catalog rows share this struct, the Surface Blur row and the Despeckle preset. read()
  // tells them apart through row.preset.
  static constexpr auto kInfo = decl::info(4, "Surface Blur",
                                           decl::rows(decl::row(10, "filter.blur.surfaceBlur", "Blur"),
                                                      decl::preset(6, "filter.noise.despeckle", "Despeckle", "Noise")));
  static constexpr ParamDecl kRadius = decl::number("radius", {1.0f, 100.0f, 5.0f});
  static constexpr ParamDecl kThreshold = decl::number("threshold", {2.0f, 255.0f, 15.0f});
  static constexpr std::array kParams{kRadius, kThreshold};

  float radius = kRadius.def;
  float threshold = kThreshold.def;

  static SurfaceBlur read(const json& o, const CatalogRow& row) {
    // The preset ignores the JSON options entirely and fixes radius 2 and threshold 12.
    if (row.preset) return {2.0f, 12.0f};
    return {read::number(o, kRadius), read::number(o, kThreshold)};
  }
  // The halo follows radius only; the threshold does not change how far reads reach.
  Halo margin() const { return margin::radius(radius); }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // Only has_alpha is taken from the context, as a bool compared with 0.
    return blur::surface(image, tile, ctx.has_alpha != 0, radius, threshold);
  }
};

}  // namespace ornifex_algo::filters
