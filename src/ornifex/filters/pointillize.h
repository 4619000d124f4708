// Pointillize.
#include "ornifex/algo/pixelate.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Pointillize takes a cell size, a seed and a background colour. read fills them in field order,
// margin widens the halo to two cells, and run passes all three to pixelate::pointillize.
struct Pointillize {
  static constexpr auto kInfo = decl::info(31, "Pointillize",
                                           decl::row(35, "filter.pixelate.pointillize", "Pixelate"));
  static constexpr ParamDecl kCellSize = decl::number("cellSize", {3.0f, 300.0f, 5.0f});
  static constexpr ParamDecl kSeed = decl::seed_bits();
  static constexpr ParamDecl kBackground = decl::json_value("background");
  static constexpr std::array kParams{kCellSize, kSeed, kBackground};

  float cellSize = kCellSize.def;
  uint32_t seed = 0;
  Colour background = kOpaqueWhite;

  static Pointillize read(const json& o, const CatalogRow&) {
    // The brace order must match the fields cellSize, seed and background. A missing background
    // falls back to opaque white, as the field does.
    return {read::number(o, kCellSize), read::seed(o, kSeed), read::colour(o, kBackground.key, kOpaqueWhite)};
  }
  // Twice the cell size, floored at 1, rounded up, plus 1. The default 5 gives 10 + 1 = 11 pixels,
  // and a cellSize of 0.5 gives 3.
  Halo margin() const { return margin::px(margin::plus(margin::ceil_px(2.0f * std::max(cellSize, 1.0f)), 1)); }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return pixelate::pointillize(image, tile, ctx, seed, background, cellSize);
  }
};

}  // namespace ornifex_algo::filters
