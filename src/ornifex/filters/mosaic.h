#pragma once
// Mosaic.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Mosaic {
  static constexpr uint8_t kTag = 14;
  static constexpr std::string_view kLabel = "Mosaic";
  static constexpr ParamDecl kCellSize = decl::number("cellSize", {2.0f, 200.0f, 10.0f});
  static constexpr std::array kParams{kCellSize};
  static constexpr std::array kRows{CatalogRow{16, "filter.pixelate.mosaic", "Mosaic", "Pixelate"}};

  float cellSize = kCellSize.def;

  static Mosaic read(const json& o, const CatalogRow&) { return {read::number(o, kCellSize)}; }
  Halo margin() const { return margin::px(margin::plus(margin::ceil_px(std::max(cellSize, 1.0f)), 1)); }
};

}  // namespace ornifex_algo::filters
