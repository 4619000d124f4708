#pragma once
// ZigZag.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct ZigZag {
  static constexpr uint8_t kTag = 40;
  static constexpr std::string_view kLabel = "ZigZag";
  static constexpr ChoiceWord kStyleWords[] = {{"pondRipples", 2}, {"outFromCenter", 1}, {"aroundCenter", 0}};
  static constexpr ParamDecl kAmount = decl::number("amount", {-100.0f, 100.0f, 10.0f});
  static constexpr ParamDecl kRidges = decl::number("ridges", {0.0f, 20.0f, 5.0f});
  static constexpr ParamDecl kStyle = decl::choice("style", kStyleWords, 2, 2);
  static constexpr std::array kParams{kAmount, kRidges, kStyle};
  static constexpr std::array kRows{CatalogRow{44, "filter.distort.zigZag", "ZigZag", "Distort"}};

  float amount = kAmount.def;
  float ridges = kRidges.def;
  uint8_t style = kStyle.missing;

  static ZigZag read(const json& o, const CatalogRow&) {
    return {read::number(o, kAmount), read::number(o, kRidges), read::choice(o, kStyle)};
  }
  Halo margin() const { return Halo::whole(); }
};

}  // namespace ornifex_algo::filters
