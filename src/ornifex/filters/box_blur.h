#pragma once
// Box Blur.
#include "ornifex/algo/blur.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct BoxBlur {
  static constexpr uint8_t kTag = 1;
  static constexpr std::string_view kLabel = "Box Blur";
  static constexpr ParamDecl kRadius = decl::number("radius", {1.0f, 2000.0f, 1.0f});
  static constexpr std::array kParams{kRadius};
  static constexpr std::array kRows{CatalogRow{7, "filter.blur.boxBlur", "Box Blur", "Blur"}};

  float radius = kRadius.def;

  static BoxBlur read(const json& o, const CatalogRow&) { return {read::number(o, kRadius)}; }
  Halo margin() const { return margin::radius(radius); }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return blur::boxed(image, tile, ctx.has_alpha != 0, radius);
  }
};

}  // namespace ornifex_algo::filters
