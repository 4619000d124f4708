// Fragment.
#include "ornifex/algo/pixelate.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Fragment has no options. kInfo fixes a five-pixel halo and one Pixelate catalogue row, and run
// hands each tile to pixelate::fragment.
struct Fragment {
  static constexpr auto kInfo = decl::info(29, "Fragment", Halo::px(5),
                                           decl::row(33, "filter.pixelate.fragment", "Pixelate"));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return pixelate::fragment(image, tile, ctx);
  }
};

}  // namespace ornifex_algo::filters
