// Unsharp Mask, and its presets Sharpen, Sharpen More and Sharpen Edges.
#include "ornifex/algo/sharpen.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct UnsharpMask {
  // rows[0] is the editable Unsharp Mask row, and rows[1] to rows[3] are fixed presets. read()
  // matches on these indices, so reordering the rows would hand the wrong values to the wrong
  // preset.
  static constexpr auto kInfo = decl::info(5, "Unsharp Mask",
                                           decl::rows(decl::row(11, "filter.sharpen.unsharpMask", "Sharpen"),
                                                      decl::preset(3, "filter.sharpen.sharpen", "Sharpen", "Sharpen"),
                                                      decl::preset(4, "filter.sharpen.sharpenMore", "Sharpen More", "Sharpen"),
                                                      decl::preset(5, "filter.sharpen.sharpenEdges", "Sharpen Edges", "Sharpen")));
  static constexpr ParamDecl kAmount = decl::number("amount", {1.0f, 500.0f, 50.0f});
  static constexpr ParamDecl kRadius = decl::number("radius", {0.1f, 1000.0f, 1.0f});
  static constexpr ParamDecl kThreshold = decl::number("threshold", {0.0f, 255.0f, 0.0f});
  static constexpr std::array kParams{kAmount, kRadius, kThreshold};

  float amount = kAmount.def;
  float radius = kRadius.def;
  float threshold = kThreshold.def;

  static UnsharpMask read(const json& o, const CatalogRow& row) {
    // The presets ignore the options: Sharpen uses amount 60, radius 0.5 and threshold 0; Sharpen
    // More uses 150, 0.6 and 0; Sharpen Edges uses 100, 0.8 and threshold 6.
    if (row.id == kInfo.rows[1].id) return {60.0f, 0.5f, 0.0f};
    if (row.id == kInfo.rows[2].id) return {150.0f, 0.6f, 0.0f};
    if (row.id == kInfo.rows[3].id) return {100.0f, 0.8f, 6.0f};
    // Only a row id matching none of the presets reaches this line, which reads all three options
    // from the JSON.
    return {read::number(o, kAmount), read::number(o, kRadius), read::number(o, kThreshold)};
  }
  // The halo is derived from the radius alone. The presets' radii of 0.5 to 0.8 give small halos,
  // while the editable row allows up to 1000.
  Halo margin() const { return margin::gaussian(radius); }
  // Reads beyond the image clamped itself: the engine may give every tile
  // the whole image instead of a padded window.
  static constexpr bool kClampsMargin = true;
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // From the context, only has_alpha, converted to a bool, and the image bounds are passed.
    return sharpen::unsharp(image, tile, ctx.has_alpha != 0, amount, radius, threshold, ctx.bounds);
  }
};

}  // namespace ornifex_algo::filters
