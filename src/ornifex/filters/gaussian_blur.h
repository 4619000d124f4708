// Gaussian Blur, and its presets Blur and Blur More.
#include "ornifex/algo/blur.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// One struct serves three catalogue rows. The plain Gaussian Blur row reads radius from JSON,
// while the Blur and Blur More presets ignore the options and use fixed radii. margin derives the
// halo from whichever radius results, and run blurs with alpha only when the context says the
// image has it.
struct GaussianBlur {
  static constexpr auto kInfo = decl::info(0, "Gaussian Blur",
                                           decl::rows(decl::row(0, "filter.blur.gaussianBlur", "Blur"),
                                                      decl::preset(1, "filter.blur.blur", "Blur", "Blur"),
                                                      decl::preset(2, "filter.blur.blurMore", "Blur More", "Blur")));
  static constexpr ParamDecl kRadius = decl::number("radius", {0.1f, 1000.0f, 1.0f});
  static constexpr std::array kParams{kRadius};

  float radius = kRadius.def;  // the Gaussian's standard deviation

  static GaussianBlur read(const json& o, const CatalogRow& row) {
    // Rows are matched by id against kInfo.rows, so the preset positions 1 and 2 in kInfo must not
    // move. For example, the Blur More row yields radius 1.4 whatever the JSON holds.
    if (row.id == kInfo.rows[1].id) return {0.6f};
    if (row.id == kInfo.rows[2].id) return {1.4f};
    return {read::number(o, kRadius)};
  }
  Halo margin() const { return margin::gaussian(radius); }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return blur::gaussian(image, tile, ctx.has_alpha != 0, radius);
  }
};

}  // namespace ornifex_algo::filters
