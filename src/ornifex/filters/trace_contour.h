// Trace Contour.
#include "ornifex/algo/stylize2.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct TraceContour {
  // Edge code 0 is lower and 1 is upper. run() passes true only for code 1.
  static constexpr ChoiceWord kEdgeWords[] = {{"lower", 0}, {"upper", 1}};

  float level = 128.0f;
  uint8_t edge = 0;
  // Tracing reads a fixed 2-pixel halo whatever the level or edge.
  static constexpr auto kInfo = decl::info(36, "Trace Contour", Halo::px(2),
                                           decl::row(40, "filter.stylize.traceContour", "Stylize"),
                                           decl::number("level", &TraceContour::level, {0.0f, 255.0f}),
                                           decl::choice("edge", &TraceContour::edge, kEdgeWords, 0));

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // level is passed as a float within the declared 0 to 255 range, so fractional levels such as
    // 127.5 reach the tracer.
    return stylize2::trace_contour(image, tile, ctx, level, edge == 1);
  }
};

}  // namespace ornifex_algo::filters
