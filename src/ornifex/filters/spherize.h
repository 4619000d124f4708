#pragma once
// Spherize.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Spherize {
  static constexpr uint8_t kTag = 22;
  static constexpr std::string_view kLabel = "Spherize";
  static constexpr ChoiceWord kModeWords[] = {{"normal", 0}, {"horizontalOnly", 1}, {"verticalOnly", 2}};
  static constexpr ParamDecl kAmount = decl::number("amount", {-100.0f, 100.0f, 100.0f});
  static constexpr ParamDecl kMode = decl::choice("mode", kModeWords, 0, 0);
  static constexpr std::array kParams{kAmount, kMode};
  static constexpr std::array kRows{CatalogRow{22, "filter.distort.spherize", "Spherize", "Distort"}};

  float amount = kAmount.def;
  uint8_t mode = kMode.missing;

  static Spherize read(const json& o, const CatalogRow&) { return {read::number(o, kAmount), read::choice(o, kMode)}; }
  Halo margin() const { return Halo::whole(); }
};

}  // namespace ornifex_algo::filters
