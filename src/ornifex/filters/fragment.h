#pragma once
// Fragment.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Fragment {
  static constexpr uint8_t kTag = 29;
  static constexpr std::string_view kLabel = "Fragment";
  static constexpr std::array<ParamDecl, 0> kParams{};
  static constexpr std::array kRows{CatalogRow{33, "filter.pixelate.fragment", "Fragment", "Pixelate"}};

  Halo margin() const { return margin::px(5); }
};

}  // namespace ornifex_algo::filters
