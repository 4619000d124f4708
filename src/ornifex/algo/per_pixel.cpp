/*
 * Applies Solarize or Invert to a copy of the tile: Invert maps v to 1 - v, Solarize does so only
 * above 0.5, so 0.8 becomes 0.2 while 0.3 stays.
 */
#include "ornifex/algo/per_pixel.h"

namespace ornifex_algo::stylize {

std::vector<float> per_pixel(const Image& image, const Rect& tile, const TileContext& ctx, PixelRule rule) {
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

}  // namespace ornifex_algo::stylize
