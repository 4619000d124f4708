// Crystallize.
#include "ornifex/algo/pixelate.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Crystallize {
  float cellSize = 10.0f;
  // Bound through decl::seed_bits, unlike Add Noise's decl::seed.
  uint32_t seed = 0;
  static constexpr auto kInfo = decl::info(27, "Crystallize",
                                           decl::row(31, "filter.pixelate.crystallize", "Pixelate"),
                                           decl::number("cellSize", &Crystallize::cellSize, {3.0f, 300.0f}),
                                           decl::seed_bits(&Crystallize::seed));

  // A cellSize below 1 counts as 1 here, so the halo starts from at least 3 pixels; at the default
  // of 10 it starts from 30.
  Halo margin() const { return margin::px(margin::plus(margin::ceil_px(3.0f * std::max(cellSize, 1.0f)), 1)); }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return pixelate::crystallize(image, tile, ctx, seed, cellSize);
  }
};

}  // namespace ornifex_algo::filters
