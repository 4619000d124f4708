#pragma once
// Wind.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Wind {
  static constexpr uint8_t kTag = 37;
  static constexpr std::string_view kLabel = "Wind";
  static constexpr ChoiceWord kMethodWords[] = {{"wind", 0}, {"blast", 1}, {"stagger", 2}};
  static constexpr ChoiceWord kDirectionWords[] = {{"fromRight", 1}, {"fromLeft", 0}};
  static constexpr ParamDecl kMethod = decl::choice("method", kMethodWords, 0, 0);
  static constexpr ParamDecl kDirection = decl::choice("direction", kDirectionWords, 1, 1);
  static constexpr ParamDecl kSeed = decl::seed_bits();
  static constexpr std::array kParams{kMethod, kDirection, kSeed};
  static constexpr std::array kRows{CatalogRow{41, "filter.stylize.wind", "Wind", "Stylize"}};

  uint8_t method = kMethod.missing;
  uint8_t direction = kDirection.missing;
  uint32_t seed = 0;

  static Wind read(const json& o, const CatalogRow&) {
    return {read::choice(o, kMethod), read::choice(o, kDirection), read::seed(o, kSeed)};
  }
  Halo margin() const { return margin::px(method == 1 ? 41 : method == 2 ? 13 : 17); }
};

}  // namespace ornifex_algo::filters
