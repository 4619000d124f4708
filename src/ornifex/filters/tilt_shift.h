// Tilt-Shift.
#include "ornifex/algo/gallery.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// TiltShift shares its blur amount and centre declarations with other filters through common. Only
// angle, focus and transition are declared here.
struct TiltShift {
  static constexpr auto kInfo = decl::info(49, "Tilt-Shift",
                                           decl::row(52, "filter.blurGallery.tiltShift", "Blur Gallery"));
  static constexpr ParamDecl kAngle = decl::angle("angle", {-90.0f, 90.0f, 0.0f});
  // focus and transition each carry a second, narrower triple after the first. For focus that is 0
  // to 1 against 0 to 2; for transition it is 0.01 to 1 against 0.001 to 2.
  static constexpr ParamDecl kFocus = decl::number("focus", {0.0f, 2.0f, 0.1f}, {0.0f, 1.0f, 0.1f});
  static constexpr ParamDecl kTransition = decl::number("transition", {0.001f, 2.0f, 0.15f}, {0.01f, 1.0f, 0.15f});
  static constexpr std::array kParams{common::kGalleryBlur, common::kCenterX, common::kCenterY,
                                      kAngle, kFocus, kTransition};

  float blur = common::kGalleryBlur.def;
  float centerX = common::kCenterX.def, centerY = common::kCenterY.def;
  float angle = kAngle.def;
  float focus = kFocus.def;
  float transition = kTransition.def;

  // The aggregate order is blur, centerX, centerY, angle, focus, transition, matching the members,
  // so each read value lands in its own field.
  static TiltShift read(const json& o, const CatalogRow&) {
    return {read::number(o, common::kGalleryBlur), read::number(o, common::kCenterX),
            read::number(o, common::kCenterY),     read::number(o, kAngle),
            read::number(o, kFocus),               read::number(o, kTransition)};
  }
  // The halo depends only on blur through margin::tilt. Centre, angle and the focus band leave it
  // unchanged, so every tile of a run gets the same halo.
  Halo margin() const { return margin::tilt(blur); }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return gallery::tilt_shift(image, tile, ctx, blur, centerX, centerY, angle, focus, transition);
  }
};

}  // namespace ornifex_algo::filters
