// Find Edges.
#include "ornifex/algo/stylize.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Find Edges has no options. kInfo fixes a one-pixel halo and a single Stylize catalogue row, and
// run hands each tile to stylize::find_edges.
struct FindEdges {
  static constexpr auto kInfo = decl::info(16, "Find Edges", Halo::px(1),
                                           decl::row(18, "filter.stylize.findEdges", "Stylize"));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return stylize::find_edges(image, tile, ctx);
  }
};

}  // namespace ornifex_algo::filters
