// Spherize.
#include "ornifex/algo/distort.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Spherize {
  // Mode 0 is normal. Modes 1 and 2 are the two single-axis words, coded in listed order.
  static constexpr ChoiceWord kModeWords[] = {{"normal", 0}, {"horizontalOnly", 1}, {"verticalOnly", 2}};

  float amount = 100.0f;
  uint8_t mode = 0;
  // Spherize is declared with Halo::whole() and no margin(), as Ripple and Twirl are, so no option
  // changes its halo.
  static constexpr auto kInfo = decl::info(22, "Spherize", Halo::whole(),
                                           decl::row(22, "filter.distort.spherize", "Distort"),
                                           decl::number("amount", &Spherize::amount, {-100.0f, 100.0f}),
                                           decl::choice("mode", &Spherize::mode, kModeWords, 0));

  // amount ranges from -100 to 100 and is passed with the mode code unchanged.
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return distort::spherize(image, tile, ctx, mode, amount);
  }
};

}  // namespace ornifex_algo::filters
