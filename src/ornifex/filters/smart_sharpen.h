// Smart Sharpen.
#include "ornifex/algo/sharpen.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct SmartSharpen {
  float amount = 100.0f;
  float radius = 1.0f;
  float reduceNoise = 10.0f;
  static constexpr auto kInfo = decl::info(6, "Smart Sharpen",
                                           decl::row(12, "filter.sharpen.smartSharpen", "Sharpen"),
                                           decl::number("amount", &SmartSharpen::amount, {1.0f, 500.0f}),
                                           decl::number("radius", &SmartSharpen::radius, {0.1f, 64.0f}),
                                           decl::number("reduceNoise", &SmartSharpen::reduceNoise, {0.0f, 100.0f}));

  Halo margin() const { return margin::gaussian(radius); }
  // Reads beyond the image clamped itself: the engine may give every tile
  // the whole image instead of a padded window.
  static constexpr bool kClampsMargin = true;
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return sharpen::smart(image, tile, ctx.has_alpha != 0, amount, radius, reduceNoise, ctx.bounds);
  }
};

}  // namespace ornifex_algo::filters
