// Tiles.
#include "ornifex/algo/stylize2.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Tiles {
  static constexpr auto kInfo = decl::info(35, "Tiles", Halo::whole(),
                                           decl::row(39, "filter.stylize.tiles", "Stylize"));
  // Fill codes run from 0 to 3 in listed order. Code 0 ("background") is the declared default.
  static constexpr ChoiceWord kFillWords[] = {{"background", 0}, {"foreground", 1}, {"inverse", 2}, {"unaltered", 3}};
  static constexpr ParamDecl kCount = decl::integer("count", {1.0f, 99.0f, 10.0f});
  static constexpr ParamDecl kMaxOffset = decl::number("maxOffset", {1.0f, 99.0f, 10.0f});
  static constexpr ParamDecl kFill = decl::choice("fill", kFillWords, 0, 0);
  static constexpr ParamDecl kSeed = decl::seed_bits();
  // foreground and background are declared as raw JSON values. read() looks them up by key and
  // converts them to colours.
  static constexpr ParamDecl kForeground = decl::json_value("foreground");
  static constexpr ParamDecl kBackground = decl::json_value("background");
  static constexpr std::array kParams{kCount, kMaxOffset, kFill, kSeed, kForeground, kBackground};

  // The members are declared in the order read() fills them: count, maxOffset, fill, seed,
  // foreground, background. The aggregate initialisation depends on that order.
  int32_t count = int32_t(kCount.def);
  float maxOffset = kMaxOffset.def;
  uint8_t fill = kFill.missing;
  uint32_t seed = 0;
  Colour foreground = kOpaqueBlack;
  Colour background = kOpaqueWhite;

  static Tiles read(const json& o, const CatalogRow&) {
    // read::colour receives the same fallbacks as the member initialisers, opaque black and opaque
    // white. A missing colour option therefore matches a default-constructed Tiles.
    return {read::integer(o, kCount),
            read::number(o, kMaxOffset),
            read::choice(o, kFill),
            read::seed(o, kSeed),
            read::colour(o, kForeground.key, kOpaqueBlack),
            read::colour(o, kBackground.key, kOpaqueWhite)};
  }

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // The brace list moves seed to the end, after the colours. It follows the parameter struct of
    // stylize2::tiles, not the member order.
    return stylize2::tiles(image, tile, ctx, {count, maxOffset, fill, foreground, background, seed});
  }
};

}  // namespace ornifex_algo::filters
