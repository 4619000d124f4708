// ZigZag.
#include "ornifex/algo/distort.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct ZigZag {
  // Maps each style word to its stored value; the default style 2 is the word pondRipples.
  static constexpr ChoiceWord kStyleWords[] = {{"pondRipples", 2}, {"outFromCenter", 1}, {"aroundCenter", 0}};

  float amount = 10.0f;
  float ridges = 5.0f;
  uint8_t style = 2;
  // Declares the fields to the parameter reader: amount is limited to -100..100, ridges to 0..20,
  // and style is chosen by word from kStyleWords with default 2.
  static constexpr auto kInfo = decl::info(40, "ZigZag", Halo::whole(),
                                           decl::row(44, "filter.distort.zigZag", "Distort"),
                                           decl::number("amount", &ZigZag::amount, {-100.0f, 100.0f}),
                                           decl::number("ridges", &ZigZag::ridges, {0.0f, 20.0f}),
                                           decl::choice("style", &ZigZag::style, kStyleWords, 2));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return distort2::zigzag(image, tile, ctx, style, amount, ridges);
  }
};

}  // namespace ornifex_algo::filters
