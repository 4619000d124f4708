// High Pass.
#include "ornifex/algo/sharpen.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct HighPass {
  float radius = 10.0f;
  static constexpr auto kInfo = decl::info(7, "High Pass", decl::row(26, "filter.other.highPass", "Other"),
                                           decl::number("radius", &HighPass::radius, {0.1f, 1000.0f}));

  Halo margin() const { return margin::gaussian(radius); }
  // Reads beyond the image clamped itself: the engine may give every tile
  // the whole image instead of a padded window.
  static constexpr bool kClampsMargin = true;
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return sharpen::high_pass(image, tile, ctx.has_alpha != 0, radius, ctx.bounds);
  }
};

}  // namespace ornifex_algo::filters
