// Relight.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Relight {
  float angle = 45.0f;
  float elevation = 40.0f;
  float intensity = 40.0f;
  float ambient = 55.0f;
  float warmth = 0.0f;
  float softness = 25.0f;
  static constexpr auto kInfo = decl::info(44, "Relight", decl::row(61, "filter.render.relight", "Render"),
                                           decl::number("angle", &Relight::angle, {-180.0f, 180.0f}),
                                           decl::number("elevation", &Relight::elevation, {0.0f, 90.0f}),
                                           decl::number("intensity", &Relight::intensity, {0.0f, 100.0f}),
                                           decl::number("ambient", &Relight::ambient, {0.0f, 100.0f}),
                                           decl::number("warmth", &Relight::warmth, {-100.0f, 100.0f}),
                                           decl::number("softness", &Relight::softness, {1.0f, 100.0f}));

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
