#include "ornifex/algo/kernel.h"

#include <type_traits>

#include "ornifex/algo/blur.h"

namespace ornifex_algo {

namespace {

using P = FilterParams;

std::string not_implemented(const FilterParams& params) {
  std::string text = kFilterNotImplemented;
  text.replace(text.find("{}"), 2, params.label());
  return text;
}

// Variants whose operation is part of this build.
template <typename T>
constexpr bool kBuilt = std::is_same_v<T, P::GaussianBlur> || std::is_same_v<T, P::BoxBlur> ||
                        std::is_same_v<T, P::Solarize> || std::is_same_v<T, P::Invert>;

}  // namespace

std::string unavailable_reason(const FilterParams& params) {
  return std::visit([&](const auto& p) -> std::string {
    using T = std::decay_t<decltype(p)>;
    if constexpr (kBuilt<T>) return {};
    else return not_implemented(params);
  }, params.v);
}

ornifex::Result<std::vector<float>> kernel(const FilterParams& params, const Image& image, const Rect& tile,
                                           const TileContext& ctx) {
  return std::visit([&](const auto& p) -> ornifex::Result<std::vector<float>> {
    using T = std::decay_t<decltype(p)>;
    if constexpr (std::is_same_v<T, P::GaussianBlur>) {
      return blur::gaussian(image, tile, ctx.has_alpha != 0, p.radius);
    } else if constexpr (std::is_same_v<T, P::BoxBlur>) {
      return blur::boxed(image, tile, ctx.has_alpha != 0, p.radius);
    } else if constexpr (std::is_same_v<T, P::Solarize>) {
      return stylize::per_pixel(image, tile, ctx, stylize::PixelRule::Solarize);
    } else if constexpr (std::is_same_v<T, P::Invert>) {
      return stylize::per_pixel(image, tile, ctx, stylize::PixelRule::Invert);
    } else {
      // The remaining variants get their operations with the filters that
      // implement them; until then they refuse instead of passing pixels on.
      return ornifex::Error{not_implemented(params)};
    }
  }, params.v);
}

std::vector<float> stylize::per_pixel(const Image& image, const Rect& tile, const TileContext& ctx, PixelRule rule) {
  std::vector<float> out = Image::crop(image, tile);
  const std::size_t ch = image.channels;
  if (ch == 0) return out;
  const std::size_t colour = ch - (ctx.has_alpha && ch > 0 ? 1 : 0);
  const std::size_t pixels = out.size() / ch;
  for (std::size_t i = 0; i < pixels; ++i) {
    float* px = out.data() + i * ch;
    for (std::size_t c = 0; c < colour; ++c) {
      const float v = px[c];
      if (rule == PixelRule::Invert) px[c] = 1.0f - v;
      else if (v > 0.5f) px[c] = 1.0f - v;
    }
  }
  return out;
}

}  // namespace ornifex_algo
