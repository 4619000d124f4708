// Emboss.
#include "ornifex/algo/stylize.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Emboss {
  float angle = 135.0f;
  float height = 3.0f;
  float amount = 100.0f;
  // Only the shown range limits the angle. The reader reduces it modulo 360, so 450 gives 90.
  // Height is clamped to 1..100 and amount to 1..500.
  static constexpr auto kInfo = decl::info(15, "Emboss", decl::row(17, "filter.stylize.emboss", "Stylize"),
                                           decl::angle("angle", &Emboss::angle, {-180.0f, 180.0f}),
                                           decl::number("height", &Emboss::height, {1.0f, 100.0f}),
                                           decl::number("amount", &Emboss::amount, {1.0f, 500.0f}));

  // Height is rounded up, plus two pixels, so the default 3 gives a 5-pixel margin.
  Halo margin() const { return margin::px(margin::plus(margin::ceil_px(std::fabs(height)), 2)); }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return stylize::emboss(image, tile, ctx, angle, height, amount);
  }
};

}  // namespace ornifex_algo::filters
