// Maximum.
#include "ornifex/algo/other.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Maximum shares other::min_max_preserve with Minimum, passing true where Minimum passes false.
// radius, from 0.2 to 500, sets both the halo through margin::radius and the neighbourhood for
// run. preserve is a choice code from choices::kPreserve.
struct Maximum {
  float radius = 1.0f;
  uint8_t preserve = 0;
  static constexpr auto kInfo = decl::info(12, "Maximum", decl::row(28, "filter.other.maximum", "Other"),
                                           decl::number("radius", &Maximum::radius, {0.2f, 500.0f}),
                                           decl::choice("preserve", &Maximum::preserve, choices::kPreserve, 0));

  Halo margin() const { return margin::radius(radius); }
  // run ignores the tile context, so only the image, tile, preserve and radius reach the call.
  TilePixels run(const Image& image, const Rect& tile, const TileContext&) const {
    return other::min_max_preserve(image, tile, true, preserve, radius);
  }
};

}  // namespace ornifex_algo::filters
