// Add Noise.
#include "ornifex/algo/noise.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// The options are bound to the fields below through kInfo, and each tile is produced by noise::add
// with their values.
struct AddNoise {
  float amount = 12.5f;
  uint8_t distribution = 0;
  bool monochromatic = false;
  uint32_t seed = 0;
  static constexpr auto kInfo = decl::info(8, "Add Noise", decl::row(13, "filter.noise.addNoise", "Noise"),
                                           decl::number("amount", &AddNoise::amount, {0.1f, 400.0f}),
                                           decl::choice("distribution", &AddNoise::distribution, choices::kDistribution, 0),
                                           decl::flag("monochromatic", &AddNoise::monochromatic),
                                           decl::seed(&AddNoise::seed));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // The flag is passed as the integer 1 or 0.
    return noise::add(image, tile, ctx, distribution, monochromatic ? 1 : 0, seed, amount);
  }
};

}  // namespace ornifex_algo::filters
