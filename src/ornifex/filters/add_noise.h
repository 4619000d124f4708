#pragma once
// Add Noise.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct AddNoise {
  static constexpr uint8_t kTag = 8;
  static constexpr std::string_view kLabel = "Add Noise";
  static constexpr ParamDecl kAmount = decl::number("amount", {0.1f, 400.0f, 12.5f});
  static constexpr ParamDecl kDistribution = decl::choice("distribution", choices::kDistribution, 0, 0);
  static constexpr ParamDecl kMonochromatic = decl::flag("monochromatic");
  static constexpr ParamDecl kSeed = decl::seed();
  static constexpr std::array kParams{kAmount, kDistribution, kMonochromatic, kSeed};
  static constexpr std::array kRows{CatalogRow{13, "filter.noise.addNoise", "Add Noise", "Noise"}};

  float amount = kAmount.def;
  uint8_t distribution = kDistribution.missing;
  bool monochromatic = false;
  uint32_t seed = 0;

  static AddNoise read(const json& o, const CatalogRow&) {
    return {read::number(o, kAmount), read::choice(o, kDistribution), read::flag(o, kMonochromatic),
            read::seed(o, kSeed)};
  }
  Halo margin() const { return margin::px(0); }
};

}  // namespace ornifex_algo::filters
