// Offset.
#include "ornifex/algo/other.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Offset takes horizontal and vertical pixel counts and an undefinedAreas choice code from
// choices::kUndefinedAreas. kInfo declares Halo::whole() rather than a margin, so a tile may draw
// on any part of the image, as a shift of any size can require. run hands all three values, with
// the context, to other::offset.
struct Offset {
  int32_t horizontal = 0, vertical = 0;  // pixels
  uint8_t undefinedAreas = 0;
  static constexpr auto kInfo = decl::info(13, "Offset", Halo::whole(), decl::row(29, "filter.other.offset", "Other"),
                                           decl::pixels("horizontal", &Offset::horizontal),
                                           decl::pixels("vertical", &Offset::vertical),
                                           decl::choice("undefinedAreas", &Offset::undefinedAreas,
                                                        choices::kUndefinedAreas, 0));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return other::offset(image, tile, ctx, horizontal, vertical, undefinedAreas);
  }
};

}  // namespace ornifex_algo::filters
