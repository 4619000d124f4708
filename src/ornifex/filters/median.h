// Median.
#include "ornifex/algo/noise.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Median runs noise::median in its Median mode, with radius from 1 to 500. margin::radius sizes
// the halo from that same radius, and the trailing 0.0f is passed as a fixed value.
struct Median {
  float radius = 1.0f;
  static constexpr auto kInfo = decl::info(9, "Median", decl::row(14, "filter.noise.median", "Noise"),
                                           decl::number("radius", &Median::radius, {1.0f, 500.0f}));

  Halo margin() const { return margin::radius(radius); }
  TilePixels run(const Image& image, const Rect& tile, const TileContext&) const {
    return noise::median(image, tile, noise::MedianMode::Median, radius, 0.0f);
  }
};

}  // namespace ornifex_algo::filters
