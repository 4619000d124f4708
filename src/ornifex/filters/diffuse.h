// Diffuse.
#include "ornifex/algo/stylize2.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Diffuse {
  static constexpr ChoiceWord kModeWords[] = {{"normal", 0}, {"darkenOnly", 1}, {"lightenOnly", 2}, {"anisotropic", 3}};

  uint8_t mode = 0;
  uint32_t seed = 0;
  // An unlisted mode word gives normal. The seed keeps the low 32 bits of the saturated int64, so
  // -1 becomes 4294967295. The source margin is fixed at 2 pixels.
  static constexpr auto kInfo = decl::info(32, "Diffuse", Halo::px(2),
                                           decl::row(36, "filter.stylize.diffuse", "Stylize"),
                                           decl::choice("mode", &Diffuse::mode, kModeWords, 0),
                                           decl::seed_bits(&Diffuse::seed));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // The mode goes to the kernel as its raw code, 0 through 3.
    return stylize2::diffuse(image, tile, ctx, mode, seed);
  }
};

}  // namespace ornifex_algo::filters
