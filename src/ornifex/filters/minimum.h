#pragma once
// Minimum.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Minimum {
  static constexpr uint8_t kTag = 11;
  static constexpr std::string_view kLabel = "Minimum";
  static constexpr ParamDecl kRadius = decl::number("radius", {0.2f, 500.0f, 1.0f});
  static constexpr ParamDecl kPreserve = decl::choice("preserve", choices::kPreserve, 0, 0);
  static constexpr std::array kParams{kRadius, kPreserve};
  static constexpr std::array kRows{CatalogRow{27, "filter.other.minimum", "Minimum", "Other"}};

  float radius = kRadius.def;
  uint8_t preserve = kPreserve.missing;

  static Minimum read(const json& o, const CatalogRow&) { return {read::number(o, kRadius), read::choice(o, kPreserve)}; }
  Halo margin() const { return margin::radius(radius); }
};

}  // namespace ornifex_algo::filters
