#pragma once
// Mezzotint.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Mezzotint {
  static constexpr uint8_t kTag = 30;
  static constexpr std::string_view kLabel = "Mezzotint";
  static constexpr ChoiceWord kTypeWords[] = {
      {"fineDots", 0},   {"mediumDots", 1},  {"grainyDots", 2},   {"coarseDots", 3},    {"shortLines", 4},
      {"mediumLines", 5}, {"longLines", 6}, {"shortStrokes", 7}, {"mediumStrokes", 8}, {"longStrokes", 9}};
  static constexpr ParamDecl kType = decl::choice("type", kTypeWords, 0, 0);
  static constexpr ParamDecl kSeed = decl::seed_bits();
  static constexpr std::array kParams{kType, kSeed};
  static constexpr std::array kRows{CatalogRow{34, "filter.pixelate.mezzotint", "Mezzotint", "Pixelate"}};

  uint8_t type = kType.missing;
  uint32_t seed = 0;

  static Mezzotint read(const json& o, const CatalogRow&) { return {read::choice(o, kType), read::seed(o, kSeed)}; }
  Halo margin() const { return margin::px(0); }
};

}  // namespace ornifex_algo::filters
