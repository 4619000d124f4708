#pragma once
// HSB/HSL: converts between the RGB, HSB and HSL readings of the channels.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct HsbHsl {
  static constexpr uint8_t kTag = 55;
  static constexpr std::string_view kLabel = "HSB/HSL";
  static constexpr ChoiceWord kRowOrderWords[] = {{"hsb", 1}, {"hsl", 2}, {"rgb", 0}};
  static constexpr ParamDecl kInputMode = decl::choice("inputMode", choices::kColourMode, 0, 0);
  // Missing (or not a text) gives hsb, an unknown word rgb.
  static constexpr ParamDecl kRowOrder = decl::choice("rowOrder", kRowOrderWords, 1, 0);
  static constexpr std::array kParams{kInputMode, kRowOrder};
  static constexpr std::array kRows{CatalogRow{58, "filter.other.hsbHsl", "HSB/HSL", "Other"}};

  uint8_t inputMode = kInputMode.missing;
  uint8_t rowOrder = kRowOrder.missing;

  static HsbHsl read(const json& o, const CatalogRow&) {
    return {read::choice(o, kInputMode), read::choice(o, kRowOrder)};
  }
  Halo margin() const { return margin::px(0); }
};

}  // namespace ornifex_algo::filters
