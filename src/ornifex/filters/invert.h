// Invert, an adjustment of the catalogue.
#include "ornifex/algo/stylize.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Invert has no options and declares no halo. run maps each tile through stylize::per_pixel with
// the Invert rule, under an Adjust catalogue row.
struct Invert {
  static constexpr auto kInfo = decl::info(18, "Invert", decl::row(63, "zud.invert", "Adjust"));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return stylize::per_pixel(image, tile, ctx, stylize::PixelRule::Invert);
  }
};

}  // namespace ornifex_algo::filters
