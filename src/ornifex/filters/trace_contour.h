#pragma once
// Trace Contour.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct TraceContour {
  static constexpr uint8_t kTag = 36;
  static constexpr std::string_view kLabel = "Trace Contour";
  static constexpr ChoiceWord kEdgeWords[] = {{"lower", 0}, {"upper", 1}};
  static constexpr ParamDecl kLevel = decl::number("level", {0.0f, 255.0f, 128.0f});
  static constexpr ParamDecl kEdge = decl::choice("edge", kEdgeWords, 0, 0);
  static constexpr std::array kParams{kLevel, kEdge};
  static constexpr std::array kRows{CatalogRow{40, "filter.stylize.traceContour", "Trace Contour", "Stylize"}};

  float level = kLevel.def;
  uint8_t edge = kEdge.missing;

  static TraceContour read(const json& o, const CatalogRow&) { return {read::number(o, kLevel), read::choice(o, kEdge)}; }
  Halo margin() const { return margin::px(2); }
};

}  // namespace ornifex_algo::filters
