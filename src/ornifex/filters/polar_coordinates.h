// Polar Coordinates.
#include "ornifex/algo/distort.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Polar Coordinates converts in one of two directions, chosen by mode code 0 or 1 and declared
// inline in kInfo. The whole-image halo lets run read anywhere in the image, and run passes the
// mode to distort::polar.
struct PolarCoordinates {
  static constexpr ChoiceWord kModeWords[] = {{"rectangularToPolar", 0}, {"polarToRectangular", 1}};

  uint8_t mode = 0;
  static constexpr auto kInfo = decl::info(25, "Polar Coordinates", Halo::whole(),
                                           decl::row(25, "filter.distort.polarCoordinates", "Distort"),
                                           decl::choice("mode", &PolarCoordinates::mode, kModeWords, 0));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return distort::polar(image, tile, ctx, mode);
  }
};

}  // namespace ornifex_algo::filters
