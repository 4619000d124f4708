// Smart Blur.
#include "ornifex/algo/blur2.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct SmartBlur {
  // The words are listed from high to low, but the codes run from low 0 to high 2. The default 2
  // is "high".
  static constexpr ChoiceWord kQualityWords[] = {{"high", 2}, {"medium", 1}, {"low", 0}};
  // Mode codes are 0 normal, 1 edgeOnly and 2 overlayEdge.
  static constexpr ChoiceWord kModeWords[] = {{"normal", 0}, {"edgeOnly", 1}, {"overlayEdge", 2}};

  float radius = 3.0f;
  float threshold = 25.0f;
  uint8_t quality = 2;
  uint8_t mode = 0;
  static constexpr auto kInfo = decl::info(46, "Smart Blur", decl::row(49, "filter.blur.smartBlur", "Blur"),
                                           decl::number("radius", &SmartBlur::radius, {0.1f, 100.0f}),
                                           decl::number("threshold", &SmartBlur::threshold, {0.1f, 100.0f}),
                                           decl::choice("quality", &SmartBlur::quality, kQualityWords, 2),
                                           decl::choice("mode", &SmartBlur::mode, kModeWords, 0));

  // The halo depends only on the blur radius. Threshold, quality and mode do not change how far
  // beyond the tile is read.
  Halo margin() const { return margin::radius(radius); }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // has_alpha is turned into a bool by comparing it with 0. Only the colour model and that flag
    // are taken from the context.
    return blur2::smart_blur(image, tile, ctx.model, ctx.has_alpha != 0, quality, mode, radius, threshold);
  }
};

}  // namespace ornifex_algo::filters
