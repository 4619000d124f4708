#pragma once
// De-Interlace.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct DeInterlace {
  static constexpr uint8_t kTag = 57;
  static constexpr std::string_view kLabel = "De-Interlace";
  static constexpr ChoiceWord kEliminateWords[] = {{"oddFields", 0}, {"evenFields", 1}};
  static constexpr ChoiceWord kCreateByWords[] = {{"interpolation", 1}, {"duplication", 0}};
  static constexpr ParamDecl kEliminate = decl::choice("eliminate", kEliminateWords, 0, 0);
  static constexpr ParamDecl kCreateBy = decl::choice("createBy", kCreateByWords, 1, 1);
  static constexpr std::array kParams{kEliminate, kCreateBy};
  static constexpr std::array kRows{CatalogRow{59, "filter.video.deInterlace", "De-Interlace", "Video"}};

  uint8_t eliminate = kEliminate.missing;
  uint8_t createBy = kCreateBy.missing;

  static DeInterlace read(const json& o, const CatalogRow&) {
    return {read::choice(o, kEliminate), read::choice(o, kCreateBy)};
  }
  Halo margin() const { return margin::px(2); }
};

}  // namespace ornifex_algo::filters
