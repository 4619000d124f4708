// HSB/HSL: converts between the RGB, HSB and HSL readings of the channels.
#include "ornifex/algo/other2.h"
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

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return other2::hsb_hsl(image, tile, ctx.model, ctx.has_alpha != 0, inputMode, rowOrder);
  }
};

}  // namespace ornifex_algo::filters
