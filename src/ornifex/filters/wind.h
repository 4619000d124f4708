// Wind.
#include "ornifex/algo/stylize2.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Wind {
  static constexpr ChoiceWord kMethodWords[] = {{"wind", 0}, {"blast", 1}, {"stagger", 2}};
  // "fromRight" is listed first and coded 1, and the default 1 selects it. "fromLeft" is 0.
  static constexpr ChoiceWord kDirectionWords[] = {{"fromRight", 1}, {"fromLeft", 0}};

  uint8_t method = 0;
  uint8_t direction = 1;
  uint32_t seed = 0;
  static constexpr auto kInfo = decl::info(37, "Wind", decl::row(41, "filter.stylize.wind", "Stylize"),
                                           decl::choice("method", &Wind::method, kMethodWords, 0),
                                           decl::choice("direction", &Wind::direction, kDirectionWords, 1),
                                           decl::seed_bits(&Wind::seed));

  // Each method fixes its halo: wind (0) uses 17 pixels, blast (1) 41 and stagger (2) 13. Any
  // other code also gets 17.
  Halo margin() const { return margin::px(method == 1 ? 41 : method == 2 ? 13 : 17); }

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // A direction of 0 is passed as false. Any non-zero code, such as the default 1 ("fromRight"),
    // is passed as true.
    return stylize2::wind(image, tile, ctx, method, direction != 0, seed);
  }
};

}  // namespace ornifex_algo::filters
