#pragma once
// Pinch.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Pinch {
  static constexpr uint8_t kTag = 21;
  static constexpr std::string_view kLabel = "Pinch";
  static constexpr ParamDecl kAmount = decl::number("amount", {-100.0f, 100.0f, 50.0f});
  static constexpr std::array kParams{kAmount};
  static constexpr std::array kRows{CatalogRow{21, "filter.distort.pinch", "Pinch", "Distort"}};

  float amount = kAmount.def;

  static Pinch read(const json& o, const CatalogRow&) { return {read::number(o, kAmount)}; }
  Halo margin() const { return Halo::whole(); }
};

}  // namespace ornifex_algo::filters
