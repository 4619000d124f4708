#pragma once
// Color Halftone.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct ColorHalftone {
  static constexpr uint8_t kTag = 26;
  static constexpr std::string_view kLabel = "Color Halftone";
  static constexpr ParamDecl kMaxRadius = decl::number("maxRadius", {4.0f, 127.0f, 8.0f});
  // Screen angles in degrees.
  static constexpr ParamDecl kChannel1 = decl::unclamped("channel1", {-360.0f, 360.0f, 108.0f});
  static constexpr ParamDecl kChannel2 = decl::unclamped("channel2", {-360.0f, 360.0f, 162.0f});
  static constexpr ParamDecl kChannel3 = decl::unclamped("channel3", {-360.0f, 360.0f, 90.0f});
  static constexpr ParamDecl kChannel4 = decl::unclamped("channel4", {-360.0f, 360.0f, 45.0f});
  static constexpr std::array kParams{kMaxRadius, kChannel1, kChannel2, kChannel3, kChannel4};
  static constexpr std::array kRows{CatalogRow{30, "filter.pixelate.colorHalftone", "Color Halftone", "Pixelate"}};

  float maxRadius = kMaxRadius.def;
  float channel1 = kChannel1.def, channel2 = kChannel2.def, channel3 = kChannel3.def, channel4 = kChannel4.def;

  static ColorHalftone read(const json& o, const CatalogRow&) {
    return {read::number(o, kMaxRadius), read::number(o, kChannel1), read::number(o, kChannel2),
            read::number(o, kChannel3), read::number(o, kChannel4)};
  }
  Halo margin() const { return margin::px(margin::plus(margin::ceil_px(margin::pos(3.0f * maxRadius)), 1)); }
};

}  // namespace ornifex_algo::filters
