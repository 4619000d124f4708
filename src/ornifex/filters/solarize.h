#pragma once
// Solarize.
#include "ornifex/algo/per_pixel.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Solarize {
  static constexpr uint8_t kTag = 17;
  static constexpr std::string_view kLabel = "Solarize";
  static constexpr std::array<ParamDecl, 0> kParams{};
  static constexpr std::array kRows{CatalogRow{19, "filter.stylize.solarize", "Solarize", "Stylize"}};

  Halo margin() const { return margin::px(0); }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return stylize::per_pixel(image, tile, ctx, stylize::PixelRule::Solarize);
  }
};

}  // namespace ornifex_algo::filters
