// Spin Blur: a list of spin pins, or one pin from the flat options.
#include "ornifex/algo/gallery.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Options arrive either as a "pins" list of spin records or as flat options that make one pin.
// read() normalises the angles in both forms before run() hands the pins on.
struct SpinBlur {
  static constexpr auto kInfo = decl::info(52, "Spin Blur", Halo::whole(),
                                           decl::row(55, "filter.blurGallery.spinBlur", "Blur Gallery"));
  static constexpr ParamDecl kBlurAngle = decl::number("blurAngle", {0.0f, 360.0f, 15.0f});
  // Not clamped, only kept positive.
  static constexpr ParamDecl kRadiusX = decl::unclamped("radiusX", {0.01f, 1.0f, 0.3f});
  static constexpr ParamDecl kRadiusY = decl::unclamped("radiusY", {0.01f, 1.0f, 0.3f});
  // Clamped to a full turn either way, a non-finite angle being 0.
  static constexpr ParamDecl kAngle = decl::angle("angle", {-180.0f, 180.0f, 0.0f});
  static constexpr ParamDecl kPins = decl::json_value("pins");
  // kParams lists the flat options and pins together. read() consults the flat ones only when the
  // pins list yields no record.
  static constexpr std::array kParams{kBlurAngle, common::kCenterX, common::kCenterY, kRadiusX, kRadiusY, kAngle,
                                      kPins};

  std::vector<SpinPin> pins;

  static SpinBlur read(const json& o, const CatalogRow&) {
    SpinBlur b{read::list<SpinPin>(o, kPins.key)};
    // The list is empty when "pins" is absent or not an array, or when read::list drops every
    // element as an invalid record. In each of these cases the single pin comes from the flat
    // options.
    if (b.pins.empty()) {
      SpinPin p;
      p.x = read::number(o, common::kCenterX);
      p.y = read::number(o, common::kCenterY);
      // Both radii are floored at 0.001, so a zero or negative option still gives a positive
      // radius; for example, -0.5 becomes 0.001.
      p.radiusX = std::max(read::number(o, kRadiusX), 0.001f);
      p.radiusY = std::max(read::number(o, kRadiusY), 0.001f);
      p.angle = turn(read::number(o, kAngle));
      p.blurAngle = read::number(o, kBlurAngle);
      b.pins.push_back(p);
    } else {
      // Pins from the list get no range check from the record reader. Here angle is bounded by
      // turn(), and blurAngle is clamped to 0 to 360 with a non-finite value becoming 0; for
      // example, 500 becomes 360. Radii and centres stay as read.
      for (SpinPin& p : b.pins) {
        p.angle = turn(p.angle);
        p.blurAngle = std::clamp(std::isfinite(p.blurAngle) ? p.blurAngle : 0.0f, 0.0f, 360.0f);
      }
    }
    return b;
  }

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return gallery::spin(image, tile, ctx, pins);
  }

 private:
  // NaN and infinities become 0, and the angle is then clamped to -360 to 360; for example, 400
  // becomes 360 and -720 becomes -360.
  static float turn(float a) { return std::clamp(std::isfinite(a) ? a : 0.0f, -360.0f, 360.0f); }
};

}  // namespace ornifex_algo::filters
