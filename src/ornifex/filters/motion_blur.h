#pragma once
// Motion Blur.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct MotionBlur {
  static constexpr uint8_t kTag = 2;
  static constexpr std::string_view kLabel = "Motion Blur";
  static constexpr ParamDecl kAngle = decl::unclamped("angle", {-360.0f, 360.0f, 0.0f});
  static constexpr ParamDecl kDistance = decl::number("distance", {1.0f, 2000.0f, 10.0f});
  static constexpr std::array kParams{kAngle, kDistance};
  static constexpr std::array kRows{CatalogRow{8, "filter.blur.motionBlur", "Motion Blur", "Blur"}};

  float angle = kAngle.def;
  float distance = kDistance.def;

  static MotionBlur read(const json& o, const CatalogRow&) {
    return {read::number(o, kAngle), read::number(o, kDistance)};
  }
  Halo margin() const { return margin::px(margin::plus(margin::ceil_px(std::fabs(distance) * 0.5f), 2)); }
};

}  // namespace ornifex_algo::filters
