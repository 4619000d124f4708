// Facet.
#include "ornifex/algo/pixelate.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Facet has no options. kInfo fixes a four-pixel halo and one Pixelate catalogue row, and run
// hands each tile, with its context, straight to pixelate::facet.
struct Facet {
  static constexpr auto kInfo = decl::info(28, "Facet", Halo::px(4),
                                           decl::row(32, "filter.pixelate.facet", "Pixelate"));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return pixelate::facet(image, tile, ctx);
  }
};

}  // namespace ornifex_algo::filters
