// Field Blur: a list of blur pins, or one pin from the flat options.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct FieldBlur {
  static constexpr auto kInfo = decl::info(51, "Field Blur",
                                           decl::row(54, "filter.blurGallery.fieldBlur", "Blur Gallery"));
  static constexpr ParamDecl kBlur = decl::number("blur", {0.0f, 500.0f, 15.0f});
  static constexpr ParamDecl kCenterX = decl::unclamped("centerX", {0.0f, 1.0f, 0.5f});
  static constexpr ParamDecl kCenterY = decl::unclamped("centerY", {0.0f, 1.0f, 0.5f});
  static constexpr ParamDecl kPins = decl::json_value("pins");
  static constexpr std::array kParams{kBlur, kCenterX, kCenterY, kPins};

  std::vector<FieldPin> pins;

  static FieldBlur read(const json& o, const CatalogRow&) {
    FieldBlur b{read::list<FieldPin>(o, kPins.key)};
    if (b.pins.empty())
      b.pins.push_back(FieldPin{read::number(o, kCenterX), read::number(o, kCenterY), read::number(o, kBlur)});
    return b;
  }
  Halo margin() const {
    float m = 0.0f;
    for (const auto& pin : pins) m = std::max(m, pin.blur);
    return margin::tilt(m);
  }
};

}  // namespace ornifex_algo::filters
