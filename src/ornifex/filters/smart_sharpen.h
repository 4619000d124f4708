#pragma once
// Smart Sharpen.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct SmartSharpen {
  static constexpr uint8_t kTag = 6;
  static constexpr std::string_view kLabel = "Smart Sharpen";
  static constexpr ParamDecl kAmount = decl::number("amount", {1.0f, 500.0f, 100.0f});
  static constexpr ParamDecl kRadius = decl::number("radius", {0.1f, 64.0f, 1.0f});
  static constexpr ParamDecl kReduceNoise = decl::number("reduceNoise", {0.0f, 100.0f, 10.0f});
  static constexpr std::array kParams{kAmount, kRadius, kReduceNoise};
  static constexpr std::array kRows{CatalogRow{12, "filter.sharpen.smartSharpen", "Smart Sharpen", "Sharpen"}};

  float amount = kAmount.def;
  float radius = kRadius.def;
  float reduceNoise = kReduceNoise.def;

  static SmartSharpen read(const json& o, const CatalogRow&) {
    return {read::number(o, kAmount), read::number(o, kRadius), read::number(o, kReduceNoise)};
  }
  Halo margin() const { return margin::gaussian(radius); }
};

}  // namespace ornifex_algo::filters
