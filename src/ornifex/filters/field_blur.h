// Field Blur: a list of blur pins, or one pin from the flat options.
#include "ornifex/algo/gallery.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Field Blur keeps a list of blur pins read from the pins value. When that list is empty, read
// builds one pin from centerX, centerY and the shared gallery blur option. margin sizes the halo
// from the pins, and run passes them to gallery::field.
struct FieldBlur {
  static constexpr auto kInfo = decl::info(51, "Field Blur",
                                           decl::row(54, "filter.blurGallery.fieldBlur", "Blur Gallery"));
  static constexpr ParamDecl kPins = decl::json_value("pins");
  static constexpr std::array kParams{common::kGalleryBlur, common::kCenterX, common::kCenterY, kPins};

  std::vector<FieldPin> pins;

  static FieldBlur read(const json& o, const CatalogRow&) {
    FieldBlur b{read::list<FieldPin>(o, kPins.key)};
    // An empty list would leave nothing to blur, so the flat options always supply a pin, and pins
    // is never empty after read.
    if (b.pins.empty())
      b.pins.push_back(FieldPin{read::number(o, common::kCenterX), read::number(o, common::kCenterY),
                                read::number(o, common::kGalleryBlur)});
    return b;
  }
  Halo margin() const { return margin::tilt_pins(pins); }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return gallery::field(image, tile, ctx, pins);
  }
};

}  // namespace ornifex_algo::filters
