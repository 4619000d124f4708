// Mezzotint.
#include "ornifex/algo/pixelate.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Mezzotint picks one of ten dot, line or stroke patterns by code 0 to 9, plus a seed. Both are
// declared inline in kInfo, and run passes them with the tile context to pixelate::mezzotint. No
// halo or margin is declared.
struct Mezzotint {
  static constexpr ChoiceWord kTypeWords[] = {
      {"fineDots", 0},   {"mediumDots", 1},  {"grainyDots", 2},   {"coarseDots", 3},    {"shortLines", 4},
      {"mediumLines", 5}, {"longLines", 6}, {"shortStrokes", 7}, {"mediumStrokes", 8}, {"longStrokes", 9}};

  uint8_t type = 0;
  // The seed defaults to 0 and is bound through decl::seed_bits with this member's pointer, so the
  // same seed repeats the same pattern input.
  uint32_t seed = 0;
  static constexpr auto kInfo = decl::info(30, "Mezzotint", decl::row(34, "filter.pixelate.mezzotint", "Pixelate"),
                                           decl::choice("type", &Mezzotint::type, kTypeWords, 0),
                                           decl::seed_bits(&Mezzotint::seed));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return pixelate::mezzotint(image, tile, ctx, type, seed);
  }
};

}  // namespace ornifex_algo::filters
