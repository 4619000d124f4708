// Oil Paint.
#include "ornifex/algo/oil.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Oil Paint takes seven options declared inline in kInfo, with lighting as a flag and angle as an
// angle. margin estimates the reach from stylization and scale alone, and run packs every field,
// in declaration order, into the argument block of oil::oil_paint.
struct OilPaint {
  float stylization = 4.0f;
  float cleanliness = 5.0f;
  float scale = 1.0f;
  float bristleDetail = 5.0f;
  bool lighting = true;
  float angle = -60.0f;
  float shine = 1.0f;
  static constexpr auto kInfo = decl::info(34, "Oil Paint", decl::row(38, "filter.stylize.oilPaint", "Stylize"),
                                           decl::number("stylization", &OilPaint::stylization, {0.1f, 10.0f}),
                                           decl::number("cleanliness", &OilPaint::cleanliness, {0.0f, 10.0f}),
                                           decl::number("scale", &OilPaint::scale, {0.1f, 10.0f}),
                                           decl::number("bristleDetail", &OilPaint::bristleDetail, {0.0f, 10.0f}),
                                           decl::flag("lighting", &OilPaint::lighting),
                                           decl::angle("angle", &OilPaint::angle, {-180.0f, 180.0f}),
                                           decl::number("shine", &OilPaint::shine, {0.0f, 10.0f}));

  Halo margin() const {
    using namespace margin;
    // These clamps repeat the declared ranges, so a struct built with out-of-range values still
    // gets a bounded halo.
    const float s = std::clamp(stylization, 0.1f, 10.0f), c = std::clamp(scale, 0.1f, 10.0f);
    // With the defaults s = 4 and c = 1, the sum is 9.5 + 4.2 + 7.5 + 4 = 25.2, which rounds up to
    // 26, plus 1 gives 27. At s = 10 and c = 10 the halo is 55.
    return px(plus(ceil_px((2.0f * s + 1.5f) + 3.0f * (0.6f * c + 0.8f) + 7.5f + 4.0f), 1));
  }

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return oil::oil_paint(image, tile, ctx, {stylization, cleanliness, scale, bristleDetail, lighting, angle, shine});
  }
};

}  // namespace ornifex_algo::filters
