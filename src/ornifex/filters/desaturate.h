#pragma once
// Desaturate, an adjustment of the catalogue.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Desaturate {
  static constexpr uint8_t kTag = 19;
  static constexpr std::string_view kLabel = "Desaturate";
  static constexpr std::array<ParamDecl, 0> kParams{};
  static constexpr std::array kRows{CatalogRow{64, "zud.desaturate", "Desaturate", "Adjust"}};

  Halo margin() const { return margin::px(0); }
};

}  // namespace ornifex_algo::filters
