#pragma once
// NTSC Colors.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct NtscColors {
  static constexpr uint8_t kTag = 58;
  static constexpr std::string_view kLabel = "NTSC Colors";
  static constexpr std::array<ParamDecl, 0> kParams{};
  static constexpr std::array kRows{CatalogRow{60, "filter.video.ntscColors", "NTSC Colors", "Video"}};

  Halo margin() const { return margin::px(0); }
};

}  // namespace ornifex_algo::filters
