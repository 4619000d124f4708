#pragma once
// Relight.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Relight {
  static constexpr uint8_t kTag = 44;
  static constexpr std::string_view kLabel = "Relight";
  static constexpr ParamDecl kAngle = decl::number("angle", {-180.0f, 180.0f, 45.0f});
  static constexpr ParamDecl kElevation = decl::number("elevation", {0.0f, 90.0f, 40.0f});
  static constexpr ParamDecl kIntensity = decl::number("intensity", {0.0f, 100.0f, 40.0f});
  static constexpr ParamDecl kAmbient = decl::number("ambient", {0.0f, 100.0f, 55.0f});
  static constexpr ParamDecl kWarmth = decl::number("warmth", {-100.0f, 100.0f, 0.0f});
  static constexpr ParamDecl kSoftness = decl::number("softness", {1.0f, 100.0f, 25.0f});
  static constexpr std::array kParams{kAngle, kElevation, kIntensity, kAmbient, kWarmth, kSoftness};
  static constexpr std::array kRows{CatalogRow{61, "filter.render.relight", "Relight", "Render"}};

  float angle = kAngle.def;
  float elevation = kElevation.def;
  float intensity = kIntensity.def;
  float ambient = kAmbient.def;
  float warmth = kWarmth.def;
  float softness = kSoftness.def;

  static Relight read(const json& o, const CatalogRow&) {
    return {read::number(o, kAngle),   read::number(o, kElevation), read::number(o, kIntensity),
            read::number(o, kAmbient), read::number(o, kWarmth),    read::number(o, kSoftness)};
  }
  Halo margin() const { return margin::px(intensity == 0.0f ? 0 : 321); }
  // The shading is blurred in proportion to the shorter side of the run.
  Halo margin_for(const Rect& area) const {
    using namespace margin;
    if (intensity == 0.0f) return margin();
    const int64_t w = int64_t(area.x1) - area.x0, h = int64_t(area.y1) - area.y0;
    if (w <= 0 || h <= 0) return px(321);
    const float shorter = float(std::min(w, h));
    const float k = std::clamp(softness, 1.0f, 100.0f) / 100.0f * 0.08f * std::max(shorter, 1.0f);
    const float sigma = std::clamp(k, 2.0f, 96.0f);
    const uint32_t blur = plus(ceil_px(3.0f * pos(sigma)), 1);
    const uint32_t extra = quiba::sat_round<uint32_t>(std::clamp(std::round(sigma), 1.0f, 32.0f));
    return px(std::min<uint32_t>(plus(blur, extra), uint32_t(std::numeric_limits<int32_t>::max())));
  }
};

}  // namespace ornifex_algo::filters
