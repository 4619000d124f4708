// Pinch.
#include "ornifex/algo/distort.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Pinch takes one amount from -100 to 100. kInfo declares a whole-image halo, so run may read
// anywhere in the image, and run hands the amount to distort::pinch.
struct Pinch {
  float amount = 50.0f;
  static constexpr auto kInfo = decl::info(21, "Pinch", Halo::whole(),
                                           decl::row(21, "filter.distort.pinch", "Distort"),
                                           decl::number("amount", &Pinch::amount, {-100.0f, 100.0f}));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return distort::pinch(image, tile, ctx, amount);
  }
};

}  // namespace ornifex_algo::filters
