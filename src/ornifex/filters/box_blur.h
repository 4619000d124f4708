// Box Blur.
#include "ornifex/algo/blur.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct BoxBlur {
  float radius = 1.0f;
  static constexpr auto kInfo = decl::info(1, "Box Blur", decl::row(7, "filter.blur.boxBlur", "Blur"),
                                           decl::number("radius", &BoxBlur::radius, {1.0f, 2000.0f}));

  // The margin depends on radius alone.
  Halo margin() const { return margin::radius(radius); }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // has_alpha counts as set when it is nonzero.
    return blur::boxed(image, tile, ctx.has_alpha != 0, radius);
  }
};

}  // namespace ornifex_algo::filters
