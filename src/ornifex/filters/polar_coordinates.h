#pragma once
// Polar Coordinates.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct PolarCoordinates {
  static constexpr uint8_t kTag = 25;
  static constexpr std::string_view kLabel = "Polar Coordinates";
  static constexpr ChoiceWord kModeWords[] = {{"rectangularToPolar", 0}, {"polarToRectangular", 1}};
  static constexpr ParamDecl kMode = decl::choice("mode", kModeWords, 0, 0);
  static constexpr std::array kParams{kMode};
  static constexpr std::array kRows{
      CatalogRow{25, "filter.distort.polarCoordinates", "Polar Coordinates", "Distort"}};

  uint8_t mode = kMode.missing;

  static PolarCoordinates read(const json& o, const CatalogRow&) { return {read::choice(o, kMode)}; }
  Halo margin() const { return Halo::whole(); }
};

}  // namespace ornifex_algo::filters
