#pragma once
// Median.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Median {
  static constexpr uint8_t kTag = 9;
  static constexpr std::string_view kLabel = "Median";
  static constexpr ParamDecl kRadius = decl::number("radius", {1.0f, 500.0f, 1.0f});
  static constexpr std::array kParams{kRadius};
  static constexpr std::array kRows{CatalogRow{14, "filter.noise.median", "Median", "Noise"}};

  float radius = kRadius.def;

  static Median read(const json& o, const CatalogRow&) { return {read::number(o, kRadius)}; }
  Halo margin() const { return margin::radius(radius); }
};

}  // namespace ornifex_algo::filters
