// Ripple.
#include "ornifex/algo/distort.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Ripple {
  // Size codes run from 0 to 2. The declared default 1 ("medium") matches the member initialiser.
  static constexpr ChoiceWord kSizeWords[] = {{"small", 0}, {"medium", 1}, {"large", 2}};

  float amount = 100.0f;
  uint8_t size = 1;
  static constexpr auto kInfo = decl::info(24, "Ripple", Halo::whole(),
                                           decl::row(24, "filter.distort.ripple", "Distort"),
                                           decl::number("amount", &Ripple::amount, {-999.0f, 999.0f}),
                                           decl::choice("size", &Ripple::size, kSizeWords, 1));

  // amount may be negative, down to -999. It is passed to distort::ripple with the size code
  // unchanged.
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return distort::ripple(image, tile, ctx, size, amount);
  }
};

}  // namespace ornifex_algo::filters
