#pragma once
// Facet.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Facet {
  static constexpr uint8_t kTag = 28;
  static constexpr std::string_view kLabel = "Facet";
  static constexpr std::array<ParamDecl, 0> kParams{};
  static constexpr std::array kRows{CatalogRow{32, "filter.pixelate.facet", "Facet", "Pixelate"}};

  Halo margin() const { return margin::px(4); }
};

}  // namespace ornifex_algo::filters
