// Filter Gallery: a stack of gallery effects applied in order. Its catalogue
// entries (the 47 effects and the stack) come from the gallery's own tables.
#include "ornifex/algo/artistic_fx/render.h"
#include "ornifex/algo/gallery_filter.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct FilterGallery {
  static constexpr auto kInfo = decl::info(59, "Filter Gallery", decl::rows());
  static constexpr std::size_t kMaxEffects = 32;

  std::vector<GalleryEffect> effects;  // applied in order

  Halo margin() const { return margin::px(artistic_fx::reach(effects)); }
  // The refusal of a stack holding an effect this build does not have.
  std::string unavailable() const { return artistic_fx::unavailable(effects); }

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return artistic_fx::run(effects, image, tile, ctx);
  }
};

}  // namespace ornifex_algo::filters
