#pragma once
// Lens Flare.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct LensFlare {
  static constexpr uint8_t kTag = 42;
  static constexpr std::string_view kLabel = "Lens Flare";
  static constexpr ChoiceWord kLensWords[] = {{"zoom", 0}, {"prime35", 1}, {"prime105", 2}, {"moviePrime", 3}};
  static constexpr ParamDecl kBrightness = decl::number("brightness", {10.0f, 300.0f, 100.0f});
  // The centre may sit half an image outside it.
  static constexpr ParamDecl kCenterX = decl::number("centerX", {-0.5f, 1.5f, 0.5f}, {0.0f, 1.0f, 0.5f});
  static constexpr ParamDecl kCenterY = decl::number("centerY", {-0.5f, 1.5f, 0.5f}, {0.0f, 1.0f, 0.5f});
  static constexpr ParamDecl kLens = decl::choice("lens", kLensWords, 0, 0);
  static constexpr std::array kParams{kBrightness, kCenterX, kCenterY, kLens};
  static constexpr std::array kRows{CatalogRow{46, "filter.render.lensFlare", "Lens Flare", "Render"}};

  float brightness = kBrightness.def;
  float centerX = kCenterX.def, centerY = kCenterY.def;
  uint8_t lens = kLens.missing;

  static LensFlare read(const json& o, const CatalogRow&) {
    return {read::number(o, kBrightness), read::number(o, kCenterX), read::number(o, kCenterY),
            read::choice(o, kLens)};
  }
  Halo margin() const { return margin::px(0); }
};

}  // namespace ornifex_algo::filters
