// Custom: a user convolution kernel of up to 5 x 5 weights.
#include "ornifex/algo/other2.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Custom {
  static constexpr auto kInfo = decl::info(54, "Custom", Halo::px(3), decl::row(57, "filter.other.custom", "Other"));
  static constexpr std::size_t kMaxKernel = 25;  // 5 x 5, index 12 at the centre
  static constexpr ParamDecl kKernel = decl::other("kernel", "int[25]");
  static constexpr ParamDecl kScale = decl::number("scale", {1.0f, 9999.0f, 1.0f});
  static constexpr ParamDecl kOffset = decl::number("offset", {-9999.0f, 9999.0f, 0.0f});
  static constexpr std::array kParams{kKernel, kScale, kOffset};

  std::vector<float> kernel;
  float scale = kScale.def;
  float offset = kOffset.def;

  static Custom read(const json& o, const CatalogRow&) {
    Custom c;
    const json* k = read::member(o, kKernel.key);
    if (k && k->is_array()) {
      // Weights beyond the 25th are ignored; a weight that is not a number is 0.
      for (std::size_t n = 0; n < k->size() && n < kMaxKernel; ++n) {
        const json& e = (*k)[n];
        c.kernel.push_back(e.is_number() ? float(std::clamp(e.get<double>(), -999.0, 999.0)) : 0.0f);
      }
    } else {
      c.kernel.assign(kMaxKernel, 0.0f);
      c.kernel[12] = 1.0f;
    }
    c.scale = read::number(o, kScale);
    c.offset = read::number(o, kOffset);
    return c;
  }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return other2::custom(image, tile, ctx.has_alpha != 0, kernel, scale, offset);
  }
};

}  // namespace ornifex_algo::filters
