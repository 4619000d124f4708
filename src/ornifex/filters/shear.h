// Shear: bends the image along a curve of points.
#include "ornifex/algo/distort.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Shear {
  static constexpr auto kInfo = decl::info(39, "Shear", Halo::whole(),
                                           decl::row(43, "filter.distort.shear", "Distort"));
  // Read only without points: the bend of a three-point curve, in percent.
  static constexpr ParamDecl kAmount = decl::number("amount", {-100.0f, 100.0f, 0.0f});
  // "transparent" is read but not listed.
  static constexpr ParamDecl kUndefinedAreas =
      decl::choice("undefinedAreas", choices::kUndefinedAreas, 0, 0, ParamDecl::Words::InOrder, 2);
  static constexpr ParamDecl kPoints = decl::json_value("points");
  static constexpr std::array kParams{kAmount, kUndefinedAreas, kPoints};

  std::vector<PointF> points;
  uint8_t undefinedAreas = kUndefinedAreas.missing;

  static Shear read(const json& o, const CatalogRow&) {
    Shear s{read::list<PointF>(o, kPoints.key), read::choice(o, kUndefinedAreas)};
    if (s.points.empty()) s.points = {{0.0f, 0.0f}, {0.5f, read::number(o, kAmount) / 100.0f}, {1.0f, 0.0f}};
    return s;
  }

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return distort2::shear(image, tile, ctx, points, undefinedAreas);
  }
};

}  // namespace ornifex_algo::filters
