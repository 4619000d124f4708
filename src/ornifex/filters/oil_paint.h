#pragma once
// Oil Paint.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct OilPaint {
  static constexpr uint8_t kTag = 34;
  static constexpr std::string_view kLabel = "Oil Paint";
  static constexpr ParamDecl kStylization = decl::number("stylization", {0.1f, 10.0f, 4.0f});
  static constexpr ParamDecl kCleanliness = decl::number("cleanliness", {0.0f, 10.0f, 5.0f});
  static constexpr ParamDecl kScale = decl::number("scale", {0.1f, 10.0f, 1.0f});
  static constexpr ParamDecl kBristleDetail = decl::number("bristleDetail", {0.0f, 10.0f, 5.0f});
  static constexpr ParamDecl kLighting = decl::flag("lighting", true);
  static constexpr ParamDecl kAngle = decl::unclamped("angle", {-180.0f, 180.0f, -60.0f});
  static constexpr ParamDecl kShine = decl::number("shine", {0.0f, 10.0f, 1.0f});
  static constexpr std::array kParams{kStylization, kCleanliness, kScale, kBristleDetail, kLighting, kAngle, kShine};
  static constexpr std::array kRows{CatalogRow{38, "filter.stylize.oilPaint", "Oil Paint", "Stylize"}};

  float stylization = kStylization.def;
  float cleanliness = kCleanliness.def;
  float scale = kScale.def;
  float bristleDetail = kBristleDetail.def;
  bool lighting = true;
  float angle = kAngle.def;
  float shine = kShine.def;

  static OilPaint read(const json& o, const CatalogRow&) {
    return {read::number(o, kStylization),   read::number(o, kCleanliness), read::number(o, kScale),
            read::number(o, kBristleDetail), read::flag(o, kLighting),      read::number(o, kAngle),
            read::number(o, kShine)};
  }
  Halo margin() const {
    using namespace margin;
    const float s = std::clamp(stylization, 0.1f, 10.0f), c = std::clamp(scale, 0.1f, 10.0f);
    return px(plus(ceil_px((2.0f * s + 1.5f) + 3.0f * (0.6f * c + 0.8f) + 7.5f + 4.0f), 1));
  }
};

}  // namespace ornifex_algo::filters
