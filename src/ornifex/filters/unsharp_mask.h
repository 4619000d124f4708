#pragma once
// Unsharp Mask, and its presets Sharpen, Sharpen More and Sharpen Edges.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct UnsharpMask {
  static constexpr uint8_t kTag = 5;
  static constexpr std::string_view kLabel = "Unsharp Mask";
  static constexpr ParamDecl kAmount = decl::number("amount", {1.0f, 500.0f, 50.0f});
  static constexpr ParamDecl kRadius = decl::number("radius", {0.1f, 1000.0f, 1.0f});
  static constexpr ParamDecl kThreshold = decl::number("threshold", {0.0f, 255.0f, 0.0f});
  static constexpr std::array kParams{kAmount, kRadius, kThreshold};
  static constexpr std::array kRows{
      CatalogRow{11, "filter.sharpen.unsharpMask", "Unsharp Mask", "Sharpen"},
      CatalogRow{3, "filter.sharpen.sharpen", "Sharpen", "Sharpen", true},
      CatalogRow{4, "filter.sharpen.sharpenMore", "Sharpen More", "Sharpen", true},
      CatalogRow{5, "filter.sharpen.sharpenEdges", "Sharpen Edges", "Sharpen", true}};

  float amount = kAmount.def;
  float radius = kRadius.def;
  float threshold = kThreshold.def;

  static UnsharpMask read(const json& o, const CatalogRow& row) {
    if (row.id == kRows[1].id) return {60.0f, 0.5f, 0.0f};
    if (row.id == kRows[2].id) return {150.0f, 0.6f, 0.0f};
    if (row.id == kRows[3].id) return {100.0f, 0.8f, 6.0f};
    return {read::number(o, kAmount), read::number(o, kRadius), read::number(o, kThreshold)};
  }
  Halo margin() const { return margin::gaussian(radius); }
};

}  // namespace ornifex_algo::filters
