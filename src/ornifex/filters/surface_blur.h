#pragma once
// Surface Blur, and its preset Despeckle.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct SurfaceBlur {
  static constexpr uint8_t kTag = 4;
  static constexpr std::string_view kLabel = "Surface Blur";
  static constexpr ParamDecl kRadius = decl::number("radius", {1.0f, 100.0f, 5.0f});
  static constexpr ParamDecl kThreshold = decl::number("threshold", {2.0f, 255.0f, 15.0f});
  static constexpr std::array kParams{kRadius, kThreshold};
  static constexpr std::array kRows{CatalogRow{10, "filter.blur.surfaceBlur", "Surface Blur", "Blur"},
                                    CatalogRow{6, "filter.noise.despeckle", "Despeckle", "Noise", true}};

  float radius = kRadius.def;
  float threshold = kThreshold.def;

  static SurfaceBlur read(const json& o, const CatalogRow& row) {
    if (row.preset) return {2.0f, 12.0f};
    return {read::number(o, kRadius), read::number(o, kThreshold)};
  }
  Halo margin() const { return margin::radius(radius); }
};

}  // namespace ornifex_algo::filters
