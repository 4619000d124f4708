#pragma once
// Maximum.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Maximum {
  static constexpr uint8_t kTag = 12;
  static constexpr std::string_view kLabel = "Maximum";
  static constexpr ParamDecl kRadius = decl::number("radius", {0.2f, 500.0f, 1.0f});
  static constexpr ParamDecl kPreserve = decl::choice("preserve", choices::kPreserve, 0, 0);
  static constexpr std::array kParams{kRadius, kPreserve};
  static constexpr std::array kRows{CatalogRow{28, "filter.other.maximum", "Maximum", "Other"}};

  float radius = kRadius.def;
  uint8_t preserve = kPreserve.missing;

  static Maximum read(const json& o, const CatalogRow&) { return {read::number(o, kRadius), read::choice(o, kPreserve)}; }
  Halo margin() const { return margin::radius(radius); }
};

}  // namespace ornifex_algo::filters
