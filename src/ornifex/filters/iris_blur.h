// Iris Blur: a list of elliptic focus pins, or one pin from the flat options.
#include "ornifex/algo/gallery.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Iris Blur keeps a list of elliptic pins from the pins value. When that list is empty, read
// builds one pin from the flat options: the centre, both radii, angle, roundness, feather and the
// shared gallery blur. margin sizes the halo with the same tilt_pins rule Field Blur uses, and run
// hands the pins to gallery::iris.
struct IrisBlur {
  static constexpr auto kInfo = decl::info(50, "Iris Blur",
                                           decl::row(53, "filter.blurGallery.irisBlur", "Blur Gallery"));
  // Not clamped, only kept positive.
  static constexpr ParamDecl kRadiusX = decl::unclamped("radiusX", {0.01f, 1.0f, 0.35f});
  static constexpr ParamDecl kRadiusY = decl::unclamped("radiusY", {0.01f, 1.0f, 0.25f});
  static constexpr ParamDecl kAngle = decl::angle("angle", {-180.0f, 180.0f, 0.0f});
  static constexpr ParamDecl kRoundness = decl::number("roundness", {0.0f, 100.0f, 0.0f});
  static constexpr ParamDecl kFeather = decl::number("feather", {0.0f, 0.99f, 0.5f});
  static constexpr ParamDecl kPins = decl::json_value("pins");
  // kParams lists every option the flat pin reads, plus the pins key itself.
  static constexpr std::array kParams{common::kGalleryBlur, common::kCenterX, common::kCenterY, kRadiusX, kRadiusY,
                                      kAngle, kRoundness, kFeather, kPins};

  std::vector<IrisPin> pins;

  static IrisBlur read(const json& o, const CatalogRow&) {
    IrisBlur b{read::list<IrisPin>(o, kPins.key)};
    if (b.pins.empty()) {
      IrisPin p;
      p.x = read::number(o, common::kCenterX);
      p.y = read::number(o, common::kCenterY);
      // The radii are only declared unclamped, so a zero or negative value is raised to 0.001
      // here. For example, radiusX -0.2 becomes 0.001. Pins taken from the list do not pass
      // through this floor.
      p.radiusX = std::max(read::number(o, kRadiusX), 0.001f);
      p.radiusY = std::max(read::number(o, kRadiusY), 0.001f);
      p.angle = read::number(o, kAngle);
      p.roundness = read::number(o, kRoundness);
      p.feather = read::number(o, kFeather);
      p.blur = read::number(o, common::kGalleryBlur);
      // After this push, pins always holds at least one pin for margin and run.
      b.pins.push_back(p);
    }
    return b;
  }
  Halo margin() const { return margin::tilt_pins(pins); }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return gallery::iris(image, tile, ctx, pins);
  }
};

}  // namespace ornifex_algo::filters
