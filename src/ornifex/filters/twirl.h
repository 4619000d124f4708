// Twirl.
#include "ornifex/algo/distort.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Twirl {
  float angle = 50.0f;
  // The single option is declared against a member pointer. The whole-image halo means no margin()
  // is needed.
  static constexpr auto kInfo = decl::info(20, "Twirl", Halo::whole(),
                                           decl::row(20, "filter.distort.twirl", "Distort"),
                                           decl::number("angle", &Twirl::angle, {-999.0f, 999.0f}));

  // angle may run from -999 to 999 and is passed unchanged.
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return distort::twirl(image, tile, ctx, angle);
  }
};

}  // namespace ornifex_algo::filters
