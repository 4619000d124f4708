#pragma once
// Ripple.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Ripple {
  static constexpr uint8_t kTag = 24;
  static constexpr std::string_view kLabel = "Ripple";
  static constexpr ChoiceWord kSizeWords[] = {{"small", 0}, {"medium", 1}, {"large", 2}};
  static constexpr ParamDecl kAmount = decl::number("amount", {-999.0f, 999.0f, 100.0f});
  static constexpr ParamDecl kSize = decl::choice("size", kSizeWords, 1, 1);
  static constexpr std::array kParams{kAmount, kSize};
  static constexpr std::array kRows{CatalogRow{24, "filter.distort.ripple", "Ripple", "Distort"}};

  float amount = kAmount.def;
  uint8_t size = kSize.missing;

  static Ripple read(const json& o, const CatalogRow&) { return {read::number(o, kAmount), read::choice(o, kSize)}; }
  Halo margin() const { return Halo::whole(); }
};

}  // namespace ornifex_algo::filters
