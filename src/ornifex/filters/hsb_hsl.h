// HSB/HSL: converts between the RGB, HSB and HSL readings of the channels.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct HsbHsl {
  static constexpr ChoiceWord kRowOrderWords[] = {{"hsb", 1}, {"hsl", 2}, {"rgb", 0}};
  // Missing (or not a text) gives hsb, an unknown word rgb.

  uint8_t inputMode = 0;
  uint8_t rowOrder = 1;
  static constexpr auto kInfo = decl::info(55, "HSB/HSL", decl::row(58, "filter.other.hsbHsl", "Other"),
                                           decl::choice("inputMode", &HsbHsl::inputMode, choices::kColourMode, 0),
                                           decl::choice("rowOrder", &HsbHsl::rowOrder, kRowOrderWords, 0));
};

}  // namespace ornifex_algo::filters
