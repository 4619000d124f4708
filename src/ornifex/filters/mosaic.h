// Mosaic.
#include "ornifex/algo/stylize.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Mosaic takes one option, cellSize from 2 to 200. margin widens the halo with the cell, and run
// hands the size to stylize::mosaic.
struct Mosaic {
  float cellSize = 10.0f;
  static constexpr auto kInfo = decl::info(14, "Mosaic", decl::row(16, "filter.pixelate.mosaic", "Pixelate"),
                                           decl::number("cellSize", &Mosaic::cellSize, {2.0f, 200.0f}));

  // cellSize is floored at 1, rounded up, and then one pixel is added. For example, a cellSize of
  // 10 gives 11 pixels of halo, and 0.5 gives 2.
  Halo margin() const { return margin::px(margin::plus(margin::ceil_px(std::max(cellSize, 1.0f)), 1)); }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return stylize::mosaic(image, tile, ctx, cellSize);
  }
};

}  // namespace ornifex_algo::filters
