#pragma once
// High Pass.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct HighPass {
  static constexpr uint8_t kTag = 7;
  static constexpr std::string_view kLabel = "High Pass";
  static constexpr ParamDecl kRadius = decl::number("radius", {0.1f, 1000.0f, 10.0f});
  static constexpr std::array kParams{kRadius};
  static constexpr std::array kRows{CatalogRow{26, "filter.other.highPass", "High Pass", "Other"}};

  float radius = kRadius.def;

  static HighPass read(const json& o, const CatalogRow&) { return {read::number(o, kRadius)}; }
  Halo margin() const { return margin::gaussian(radius); }
};

}  // namespace ornifex_algo::filters
