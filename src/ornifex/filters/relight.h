// Relight.
#include "ornifex/algo/relight.h"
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
    if (area.empty()) return px(321);
    const int64_t m = relight::reach_for(area, softness).margin;
    return px(uint32_t(m));
  }

  // Reads beyond the image as its edge pixels itself: the engine may give
  // every tile the whole image instead of a padded window.
  static constexpr bool kClampsMargin = true;
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return relight::relight(image, tile, ctx, {angle, elevation, intensity, ambient, warmth, softness});
  }
};

}  // namespace ornifex_algo::filters
