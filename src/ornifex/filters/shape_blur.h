// Shape Blur.
#include "ornifex/algo/shape_blur.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct ShapeBlur {
  // There are nine shapes, coded 0 to 8 in listed order. Code 0 ("circle") is the declared default
  // and the member's initial value.
  static constexpr ChoiceWord kShapeWords[] = {{"circle", 0},   {"ring", 1},    {"square", 2},
                                               {"diamond", 3},  {"triangle", 4}, {"hexagon", 5},
                                               {"star", 6},     {"heart", 7},   {"cross", 8}};

  float radius = 10.0f;
  uint8_t shape = 0;
  static constexpr auto kInfo = decl::info(48, "Shape Blur", decl::row(51, "filter.blur.shapeBlur", "Blur"),
                                           decl::number("radius", &ShapeBlur::radius, {5.0f, 1000.0f}),
                                           decl::choice("shape", &ShapeBlur::shape, kShapeWords, 0));

  // The halo follows the radius but is capped at 1000, the top of the declared range. A radius
  // above the cap therefore cannot widen the halo further.
  Halo margin() const { return margin::radius(std::min(margin::pos(radius), 1000.0f)); }
  // The aperture built for this tile; the tile engine prepares it once.
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // The aperture is built from shape and radius on every call of run(), and the prepared object
    // then filters the tile.
    return shape_blur::Prepared::make(shape, radius).run(image, tile, ctx);
  }
};

}  // namespace ornifex_algo::filters
