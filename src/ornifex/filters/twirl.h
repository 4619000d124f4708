#pragma once
// Twirl.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Twirl {
  static constexpr uint8_t kTag = 20;
  static constexpr std::string_view kLabel = "Twirl";
  static constexpr ParamDecl kAngle = decl::number("angle", {-999.0f, 999.0f, 50.0f});
  static constexpr std::array kParams{kAngle};
  static constexpr std::array kRows{CatalogRow{20, "filter.distort.twirl", "Twirl", "Distort"}};

  float angle = kAngle.def;

  static Twirl read(const json& o, const CatalogRow&) { return {read::number(o, kAngle)}; }
  Halo margin() const { return Halo::whole(); }
};

}  // namespace ornifex_algo::filters
