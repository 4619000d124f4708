#pragma once
// Emboss.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Emboss {
  static constexpr uint8_t kTag = 15;
  static constexpr std::string_view kLabel = "Emboss";
  static constexpr ParamDecl kAngle = decl::unclamped("angle", {-180.0f, 180.0f, 135.0f});
  static constexpr ParamDecl kHeight = decl::number("height", {1.0f, 100.0f, 3.0f});
  static constexpr ParamDecl kAmount = decl::number("amount", {1.0f, 500.0f, 100.0f});
  static constexpr std::array kParams{kAngle, kHeight, kAmount};
  static constexpr std::array kRows{CatalogRow{17, "filter.stylize.emboss", "Emboss", "Stylize"}};

  float angle = kAngle.def;
  float height = kHeight.def;
  float amount = kAmount.def;

  static Emboss read(const json& o, const CatalogRow&) {
    return {read::number(o, kAngle), read::number(o, kHeight), read::number(o, kAmount)};
  }
  Halo margin() const { return margin::px(margin::plus(margin::ceil_px(std::fabs(height)), 2)); }
};

}  // namespace ornifex_algo::filters
