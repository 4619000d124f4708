// Motion Blur.
#include "ornifex/algo/blur.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Motion Blur takes an angle from -360 to 360 and a distance from 1 to 2000. margin turns the
// distance into a halo, and run blurs with alpha only when the context reports it.
struct MotionBlur {
  float angle = 0.0f;
  float distance = 10.0f;
  static constexpr auto kInfo = decl::info(2, "Motion Blur", decl::row(8, "filter.blur.motionBlur", "Blur"),
                                           decl::angle("angle", &MotionBlur::angle, {-360.0f, 360.0f}),
                                           decl::number("distance", &MotionBlur::distance, {1.0f, 2000.0f}));

  // The halo is half the distance, rounded up, plus two. For example, distance 10 gives 5 + 2 = 7
  // pixels, and fabs keeps a negative distance from shrinking it.
  Halo margin() const { return margin::px(margin::plus(margin::ceil_px(std::fabs(distance) * 0.5f), 2)); }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return blur::motion(image, tile, ctx.has_alpha != 0, angle, distance);
  }
};

}  // namespace ornifex_algo::filters
