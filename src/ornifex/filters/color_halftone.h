// Color Halftone.
#include "ornifex/algo/pixelate.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct ColorHalftone {
  // Screen angles in degrees.

  float maxRadius = 8.0f;
  // Defaults for the four screen angles, passed to color_halftone in channel order.
  float channel1 = 108.0f, channel2 = 162.0f, channel3 = 90.0f, channel4 = 45.0f;
  static constexpr auto kInfo = decl::info(26, "Color Halftone",
                                           decl::row(30, "filter.pixelate.colorHalftone", "Pixelate"),
                                           decl::number("maxRadius", &ColorHalftone::maxRadius, {4.0f, 127.0f}),
                                           decl::angle("channel1", &ColorHalftone::channel1, {-360.0f, 360.0f}),
                                           decl::angle("channel2", &ColorHalftone::channel2, {-360.0f, 360.0f}),
                                           decl::angle("channel3", &ColorHalftone::channel3, {-360.0f, 360.0f}),
                                           decl::angle("channel4", &ColorHalftone::channel4, {-360.0f, 360.0f}));

  // The halo starts from three times maxRadius (24 at the default of 8), then passes through pos,
  // ceil_px and plus with 1, so each tile reads beyond its edges in proportion to the dot size.
  Halo margin() const { return margin::px(margin::plus(margin::ceil_px(margin::pos(3.0f * maxRadius)), 1)); }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return pixelate::color_halftone(image, tile, ctx, {channel1, channel2, channel3, channel4}, maxRadius);
  }
};

}  // namespace ornifex_algo::filters
