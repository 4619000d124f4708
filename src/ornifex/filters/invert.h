#pragma once
// Invert, an adjustment of the catalogue.
#include "ornifex/algo/per_pixel.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Invert {
  static constexpr uint8_t kTag = 18;
  static constexpr std::string_view kLabel = "Invert";
  static constexpr std::array<ParamDecl, 0> kParams{};
  static constexpr std::array kRows{CatalogRow{63, "zud.invert", "Invert", "Adjust"}};

  Halo margin() const { return margin::px(0); }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return stylize::per_pixel(image, tile, ctx, stylize::PixelRule::Invert);
  }
};

}  // namespace ornifex_algo::filters
