#pragma once
// Shape Blur.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct ShapeBlur {
  static constexpr uint8_t kTag = 48;
  static constexpr std::string_view kLabel = "Shape Blur";
  static constexpr ChoiceWord kShapeWords[] = {{"circle", 0},   {"ring", 1},    {"square", 2},
                                               {"diamond", 3},  {"triangle", 4}, {"hexagon", 5},
                                               {"star", 6},     {"heart", 7},   {"cross", 8}};
  static constexpr ParamDecl kRadius = decl::number("radius", {5.0f, 1000.0f, 10.0f});
  static constexpr ParamDecl kShape = decl::choice("shape", kShapeWords, 0, 0);
  static constexpr std::array kParams{kRadius, kShape};
  static constexpr std::array kRows{CatalogRow{51, "filter.blur.shapeBlur", "Shape Blur", "Blur"}};

  float radius = kRadius.def;
  uint8_t shape = kShape.missing;

  static ShapeBlur read(const json& o, const CatalogRow&) { return {read::number(o, kRadius), read::choice(o, kShape)}; }
  Halo margin() const { return margin::radius(std::min(margin::pos(radius), 1000.0f)); }
};

}  // namespace ornifex_algo::filters
