// NTSC Colors.
#include "ornifex/algo/video.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// NTSC Colors has no options or halo. run passes each tile, the colour model and the alpha flag to
// video::ntsc.
struct NtscColors {
  static constexpr auto kInfo = decl::info(58, "NTSC Colors", decl::row(60, "filter.video.ntscColors", "Video"));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return video::ntsc(image, tile, ctx.model, ctx.has_alpha != 0);
  }
};

}  // namespace ornifex_algo::filters
