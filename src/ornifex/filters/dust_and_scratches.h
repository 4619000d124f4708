#pragma once
// Dust & Scratches.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct DustAndScratches {
  static constexpr uint8_t kTag = 10;
  static constexpr std::string_view kLabel = "Dust & Scratches";
  static constexpr ParamDecl kRadius = decl::number("radius", {1.0f, 500.0f, 1.0f});
  static constexpr ParamDecl kThreshold = decl::number("threshold", {0.0f, 255.0f, 0.0f});
  static constexpr std::array kParams{kRadius, kThreshold};
  static constexpr std::array kRows{CatalogRow{15, "filter.noise.dustAndScratches", "Dust & Scratches", "Noise"}};

  float radius = kRadius.def;
  float threshold = kThreshold.def;

  static DustAndScratches read(const json& o, const CatalogRow&) {
    return {read::number(o, kRadius), read::number(o, kThreshold)};
  }
  Halo margin() const { return margin::radius(radius); }
};

}  // namespace ornifex_algo::filters
