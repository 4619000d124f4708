// Desaturate, an adjustment of the catalogue.
#include "ornifex/algo/stylize.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Desaturate takes no options, so every run over a tile gives the same result.
struct Desaturate {
  static constexpr auto kInfo = decl::info(19, "Desaturate", decl::row(64, "zud.desaturate", "Adjust"));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // Only the image, the tile and the run context decide the output.
    return stylize::desaturate(image, tile, ctx);
  }
};

}  // namespace ornifex_algo::filters
