// Minimum.
#include "ornifex/algo/other.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Minimum shares other::min_max_preserve with Maximum, passing false where Maximum passes true.
// radius, from 0.2 to 500, sets both the halo through margin::radius and the neighbourhood for
// run. preserve is a choice code from choices::kPreserve.
struct Minimum {
  float radius = 1.0f;
  uint8_t preserve = 0;
  static constexpr auto kInfo = decl::info(11, "Minimum", decl::row(27, "filter.other.minimum", "Other"),
                                           decl::number("radius", &Minimum::radius, {0.2f, 500.0f}),
                                           decl::choice("preserve", &Minimum::preserve, choices::kPreserve, 0));

  Halo margin() const { return margin::radius(radius); }
  // run ignores the tile context, so only the image, tile, preserve and radius reach the call.
  TilePixels run(const Image& image, const Rect& tile, const TileContext&) const {
    return other::min_max_preserve(image, tile, false, preserve, radius);
  }
};

}  // namespace ornifex_algo::filters
