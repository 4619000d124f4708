// Dust & Scratches.
#include "ornifex/algo/noise.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct DustAndScratches {
  float radius = 1.0f;
  float threshold = 0.0f;
  // Radius is clamped to 1..500 and threshold to 0..255. Missing options keep the initialisers, 1
  // and 0.
  static constexpr auto kInfo = decl::info(10, "Dust & Scratches",
                                           decl::row(15, "filter.noise.dustAndScratches", "Noise"),
                                           decl::number("radius", &DustAndScratches::radius, {1.0f, 500.0f}),
                                           decl::number("threshold", &DustAndScratches::threshold, {0.0f, 255.0f}));

  // The radius is rounded up, plus one pixel, so a radius of 2.3 gives a 4-pixel margin.
  Halo margin() const { return margin::radius(radius); }
  // The run context is not used. The median kernel gets the radius and threshold directly.
  TilePixels run(const Image& image, const Rect& tile, const TileContext&) const {
    return noise::median(image, tile, noise::MedianMode::DustAndScratches, radius, threshold);
  }
};

}  // namespace ornifex_algo::filters
