// Color to Alpha: makes one colour transparent.
#include "ornifex/algo/color_to_alpha.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct ColorToAlpha {
  static constexpr auto kInfo = decl::info(56, "Color to Alpha", decl::row(62, "filter.other.colorToAlpha", "Other"));
  // "#rrggbb" (or "rrggbbaa", any number of leading "#") or [r, g, b].
  static constexpr ParamDecl kColor = decl::other("color", "color=#ffffff");
  static constexpr ParamDecl kTransparencyThreshold = decl::number("transparencyThreshold", {0.0f, 1.0f, 0.0f});
  static constexpr ParamDecl kOpacityThreshold = decl::number("opacityThreshold", {0.0f, 1.0f, 1.0f});
  static constexpr std::array kParams{kColor, kTransparencyThreshold, kOpacityThreshold};

  Colour color = kOpaqueWhite;
  float transparencyThreshold = kTransparencyThreshold.def;
  float opacityThreshold = kOpacityThreshold.def;

  // An array uses its first three entries, with a non-number entry counting as 0. A string loses
  // its leading '#'s and must then be 6 or 8 hex digits; "##ff8000" gives (1, 128/255, 0). Any
  // invalid pair keeps the white default, and a fourth pair is checked but its value is dropped.
  static ColorToAlpha read(const json& o, const CatalogRow&) {
    ColorToAlpha c;
    Colour rgb = kOpaqueWhite;
    if (const json* v = read::member(o, kColor.key)) {
      if (v->is_array() && v->size() >= 3) {
        for (std::size_t k = 0; k < 3; ++k) rgb[k] = (*v)[k].is_number() ? float((*v)[k].get<double>()) : 0.0f;
      } else if (v->is_string()) {
        std::string_view s = v->get_ref<const std::string&>();
        while (!s.empty() && s[0] == '#') s.remove_prefix(1);
        if (s.size() == 6 || s.size() == 8) {
          Colour got{0.0f, 0.0f, 0.0f, 1.0f};
          bool ok = true;
          for (std::size_t k = 0; k < s.size() / 2 && ok; ++k) {
            const auto b = read::hex_byte(s.substr(2 * k, 2));
            if (!b) ok = false;
            else if (k < 3) got[k] = float(*b) / 255.0f;
          }
          if (ok) rgb = got;
        }
      }
    }
    // Non-finite channels become 1 and the others are clamped to 0..1; alpha is always 1, whatever
    // the input held.
    for (std::size_t k = 0; k < 3; ++k) c.color[k] = std::isfinite(rgb[k]) ? std::clamp(rgb[k], 0.0f, 1.0f) : 1.0f;
    c.color[3] = 1.0f;
    c.transparencyThreshold = finite_number(o, kTransparencyThreshold);
    c.opacityThreshold = finite_number(o, kOpacityThreshold);
    return c;
  }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // Only the RGB part of color is passed on.
    return color_to_alpha::color_to_alpha(image, tile, ctx, {color[0], color[1], color[2]}, transparencyThreshold,
                                          opacityThreshold);
  }

 private:
  // Clamped; a value too large for a float gives the default.
  static float finite_number(const json& o, const ParamDecl& d) {
    // A non-finite value falls back to d.def and anything else is clamped to d.lo..d.hi, so a
    // transparency threshold of 2 becomes 1.
    const float v = read::raw(o, d.key, d.def);
    return std::isfinite(v) ? std::clamp(v, d.lo, d.hi) : d.def;
  }
};

}  // namespace ornifex_algo::filters
