// Solarize.
#include "ornifex/algo/stylize.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Solarize {
  // No options are declared, so the struct has no members and run() passes only the fixed Solarize
  // rule.
  static constexpr auto kInfo = decl::info(17, "Solarize", decl::row(19, "filter.stylize.solarize", "Stylize"));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return stylize::per_pixel(image, tile, ctx, stylize::PixelRule::Solarize);
  }
};

}  // namespace ornifex_algo::filters
