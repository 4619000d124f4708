// Add Noise.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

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
};

}  // namespace ornifex_algo::filters
