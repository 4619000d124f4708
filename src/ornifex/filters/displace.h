// Displace: moves pixels by a displacement map the caller attaches.
#include "ornifex/algo/distort.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Displace {
  static constexpr auto kInfo = decl::info(38, "Displace", Halo::whole(),
                                           decl::row(42, "filter.distort.displace", "Distort"));
  static constexpr ChoiceWord kFitWords[] = {{"stretch", 1}, {"tile", 0}};
  static constexpr ChoiceWord kUndefinedAreaWords[] = {{"repeat", 1}, {"wrap", 0}, {"transparent", 2}};
  static constexpr ParamDecl kHorizontal = decl::number("horizontal", {-999.0f, 999.0f, 10.0f});
  static constexpr ParamDecl kVertical = decl::number("vertical", {-999.0f, 999.0f, 10.0f});
  static constexpr ParamDecl kFit = decl::choice("fit", kFitWords, 1, 1);
  // Missing (or not a text) gives repeat, an unknown word wrap; "transparent"
  // is read but not listed.
  static constexpr ParamDecl kUndefinedAreas =
      decl::choice("undefinedAreas", kUndefinedAreaWords, 1, 0, ParamDecl::Words::InOrder, 2);
  static constexpr std::array kParams{kHorizontal, kVertical, kFit, kUndefinedAreas,
                                      decl::other("mapDocument", "doc"), decl::other("mapPath", "text"),
                                      decl::json_value("mapLayer")};

  float horizontal = kHorizontal.def;
  float vertical = kVertical.def;
  uint8_t fit = kFit.missing;
  uint8_t undefinedAreas = kUndefinedAreas.missing;
  distort2::DisplaceMap map;  // 4 channels; a view the caller attaches

  static Displace read(const json& o, const CatalogRow&) {
    return {read::number(o, kHorizontal), read::number(o, kVertical), read::choice(o, kFit),
            read::choice(o, kUndefinedAreas), {}};
  }

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return distort2::displace(image, tile, ctx, horizontal, vertical, fit, undefinedAreas, map);
  }
};

}  // namespace ornifex_algo::filters
