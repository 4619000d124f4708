// De-Interlace.
#include "ornifex/algo/video.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// De-Interlace exposes two choices and a fixed 2-pixel source margin around each tile.
struct DeInterlace {
  static constexpr ChoiceWord kEliminateWords[] = {{"oddFields", 0}, {"evenFields", 1}};
  static constexpr ChoiceWord kCreateByWords[] = {{"interpolation", 1}, {"duplication", 0}};

  uint8_t eliminate = 0;
  uint8_t createBy = 1;
  // A word that is not listed gives oddFields for eliminate and interpolation for createBy. A
  // missing option keeps the field's initialiser.
  static constexpr auto kInfo = decl::info(57, "De-Interlace", Halo::px(2),
                                           decl::row(59, "filter.video.deInterlace", "Video"),
                                           decl::choice("eliminate", &DeInterlace::eliminate, kEliminateWords, 0),
                                           decl::choice("createBy", &DeInterlace::createBy, kCreateByWords, 1));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // The codes become two flags: eliminate 1 means even fields are eliminated, and createBy 1
    // means interpolation.
    return video::deinterlace(image, tile, ctx, eliminate == 1, createBy == 1);
  }
};

}  // namespace ornifex_algo::filters
