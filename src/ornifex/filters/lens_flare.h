// Lens Flare.
#include "ornifex/algo/render.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Lens Flare renders a flare from four options declared inline in kInfo through member pointers,
// so it has no read method or ParamDecl constants. run passes lens, brightness and the centre,
// with the tile context, to render::lens_flare.
struct LensFlare {
  static constexpr ChoiceWord kLensWords[] = {{"zoom", 0}, {"prime35", 1}, {"prime105", 2}, {"moviePrime", 3}};
  // The centre may sit half an image outside it.

  float brightness = 100.0f;
  float centerX = 0.5f, centerY = 0.5f;
  uint8_t lens = 0;
  // centerX and centerY each pass two ranges, the wider -0.5 to 1.5 and the narrower 0 to 1.
  // brightness passes one range, 10 to 300, and lens falls back to code 0, zoom.
  static constexpr auto kInfo = decl::info(42, "Lens Flare", decl::row(46, "filter.render.lensFlare", "Render"),
                                           decl::number("brightness", &LensFlare::brightness, {10.0f, 300.0f}),
                                           decl::number("centerX", &LensFlare::centerX, {-0.5f, 1.5f}, {0.0f, 1.0f}),
                                           decl::number("centerY", &LensFlare::centerY, {-0.5f, 1.5f}, {0.0f, 1.0f}),
                                           decl::choice("lens", &LensFlare::lens, kLensWords, 0));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return render::lens_flare(image, tile, ctx, lens, brightness, centerX, centerY);
  }
};

}  // namespace ornifex_algo::filters
