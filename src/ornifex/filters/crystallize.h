#pragma once
// Crystallize.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Crystallize {
  static constexpr uint8_t kTag = 27;
  static constexpr std::string_view kLabel = "Crystallize";
  static constexpr ParamDecl kCellSize = decl::number("cellSize", {3.0f, 300.0f, 10.0f});
  static constexpr ParamDecl kSeed = decl::seed_bits();
  static constexpr std::array kParams{kCellSize, kSeed};
  static constexpr std::array kRows{CatalogRow{31, "filter.pixelate.crystallize", "Crystallize", "Pixelate"}};

  float cellSize = kCellSize.def;
  uint32_t seed = 0;

  static Crystallize read(const json& o, const CatalogRow&) { return {read::number(o, kCellSize), read::seed(o, kSeed)}; }
  Halo margin() const { return margin::px(margin::plus(margin::ceil_px(3.0f * std::max(cellSize, 1.0f)), 1)); }
};

}  // namespace ornifex_algo::filters
