#pragma once
// Find Edges.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct FindEdges {
  static constexpr uint8_t kTag = 16;
  static constexpr std::string_view kLabel = "Find Edges";
  static constexpr std::array<ParamDecl, 0> kParams{};
  static constexpr std::array kRows{CatalogRow{18, "filter.stylize.findEdges", "Find Edges", "Stylize"}};

  Halo margin() const { return margin::px(1); }
};

}  // namespace ornifex_algo::filters
