#pragma once
// Smart Blur.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct SmartBlur {
  static constexpr uint8_t kTag = 46;
  static constexpr std::string_view kLabel = "Smart Blur";
  static constexpr ChoiceWord kQualityWords[] = {{"high", 2}, {"medium", 1}, {"low", 0}};
  static constexpr ChoiceWord kModeWords[] = {{"normal", 0}, {"edgeOnly", 1}, {"overlayEdge", 2}};
  static constexpr ParamDecl kRadius = decl::number("radius", {0.1f, 100.0f, 3.0f});
  static constexpr ParamDecl kThreshold = decl::number("threshold", {0.1f, 100.0f, 25.0f});
  static constexpr ParamDecl kQuality = decl::choice("quality", kQualityWords, 2, 2);
  static constexpr ParamDecl kMode = decl::choice("mode", kModeWords, 0, 0);
  static constexpr std::array kParams{kRadius, kThreshold, kQuality, kMode};
  static constexpr std::array kRows{CatalogRow{49, "filter.blur.smartBlur", "Smart Blur", "Blur"}};

  float radius = kRadius.def;
  float threshold = kThreshold.def;
  uint8_t quality = kQuality.missing;
  uint8_t mode = kMode.missing;

  static SmartBlur read(const json& o, const CatalogRow&) {
    return {read::number(o, kRadius), read::number(o, kThreshold), read::choice(o, kQuality), read::choice(o, kMode)};
  }
  Halo margin() const { return margin::radius(radius); }
};

}  // namespace ornifex_algo::filters
