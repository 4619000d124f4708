#pragma once
// Diffuse.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Diffuse {
  static constexpr uint8_t kTag = 32;
  static constexpr std::string_view kLabel = "Diffuse";
  static constexpr ChoiceWord kModeWords[] = {{"normal", 0}, {"darkenOnly", 1}, {"lightenOnly", 2}, {"anisotropic", 3}};
  static constexpr ParamDecl kMode = decl::choice("mode", kModeWords, 0, 0);
  static constexpr ParamDecl kSeed = decl::seed_bits();
  static constexpr std::array kParams{kMode, kSeed};
  static constexpr std::array kRows{CatalogRow{36, "filter.stylize.diffuse", "Diffuse", "Stylize"}};

  uint8_t mode = kMode.missing;
  uint32_t seed = 0;

  static Diffuse read(const json& o, const CatalogRow&) { return {read::choice(o, kMode), read::seed(o, kSeed)}; }
  Halo margin() const { return margin::px(2); }
};

}  // namespace ornifex_algo::filters
