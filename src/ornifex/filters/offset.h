#pragma once
// Offset.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Offset {
  static constexpr uint8_t kTag = 13;
  static constexpr std::string_view kLabel = "Offset";
  static constexpr ParamDecl kHorizontal = decl::pixels("horizontal");
  static constexpr ParamDecl kVertical = decl::pixels("vertical");
  static constexpr ParamDecl kUndefinedAreas = decl::choice("undefinedAreas", choices::kUndefinedAreas, 0, 0);
  static constexpr std::array kParams{kHorizontal, kVertical, kUndefinedAreas};
  static constexpr std::array kRows{CatalogRow{29, "filter.other.offset", "Offset", "Other"}};

  int32_t horizontal = 0, vertical = 0;  // pixels
  uint8_t undefinedAreas = kUndefinedAreas.missing;

  static Offset read(const json& o, const CatalogRow&) {
    return {read::integer(o, kHorizontal), read::integer(o, kVertical), read::choice(o, kUndefinedAreas)};
  }
  Halo margin() const { return Halo::whole(); }
};

}  // namespace ornifex_algo::filters
