// image_to_svg: regions, outlines, fitted paths, one SVG document.
#include "ops/vectorize/trace.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "base/fill.h"
#include "base/parallel.h"
#include "base/saturate.h"
#include "ops/vectorize/trace_parts.h"

namespace ops::vectorize {
namespace {

inline constexpr std::string_view kTracerTooLarge = "image of {}\u00d7{} pixels is too large";

// The width and height match the viewBox, so one unit of path data is one pixel of the traced
// image.
std::string header(uint32_t width, uint32_t height) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h + "\">\n";
}

constexpr std::string_view kFooter = "</svg>\n";

// Any other name, an empty one included, selects splines.
trace::Simplify simplify_mode(const std::string& name) {
  if (name == "none") return trace::Simplify::None;
  if (name == "polygon") return trace::Simplify::Polygon;
  return trace::Simplify::Spline;
}

}  // namespace

quiba::Result<std::string> image_to_svg(std::span<const float> values, uint32_t width, uint32_t height,
                                        const VectorizeConfig& config) {
  const size_t n = size_t(width) * height;
  // For example, a 2×3 image needs exactly 24 values. Any other count is refused before a region
  // is built.
  if (values.size() != n * 4) {
    return quiba::fail(quiba::fill(
        kTracerFailure, {quiba::fill(kTracerShape, {std::to_string(values.size()), std::to_string(width),
                                                    std::to_string(height)})}));
  }
  // Pixels are numbered with 32 bits, and the last number marks "no region".
  if (n >= std::numeric_limits<uint32_t>::max()) {
    return quiba::fail(quiba::fill(
        kTracerFailure, {quiba::fill(kTracerTooLarge, {std::to_string(width), std::to_string(height)})}));
  }
  std::string svg = header(width, height);
  // A width or height of zero gives a header and footer with no paths.
  if (n == 0) return svg + std::string(kFooter);

  const uint64_t speckle_area = config.filter_speckle;
  const bool binary = config.color_mode == "binary";
  trace::Regions regions;
  if (binary) {
    regions = trace::binary_regions(trace::dark_pixels(values, n), width, height, speckle_area);
  } else {
    std::vector<uint8_t> rgba(n * 4);
    // Conversion runs in chunks of 65,536 values. Each value is scaled and limited to 0..255, so
    // 1.2 becomes 255 and 0.5 becomes 127.
    quiba::pool::parallel_ranges(0, n * 4, 1 << 16, [&](size_t lo, size_t hi) {
      for (size_t i = lo; i < hi; ++i) rgba[i] = quiba::sat_cast<uint8_t>(values[i] * 255.0f);
    });
    regions = trace::colour_regions(rgba, width, height, config.color_precision,
                                    quiba::sat_cast<int32_t>(config.gradient_step), speckle_area);
  }
  // Binary shapes are drawn alone, so they always carry their holes.
  const bool stacked = !binary && config.hierarchical != "cutout";
  // For binary and cut-out tracing the flag is true. The trace here also supplies the areas that
  // decide the paint order.
  trace::RegionOutlines outlines = trace::trace_outlines(regions, !stacked);

  // Stacked layers are painted largest outline first: a region inside
  // another's hole always has the smaller outline, so it lands on top.
  const size_t count = regions.regions.size();
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), size_t(0));
  if (stacked) {
    std::vector<int64_t> area(count);
    // Only the first outline of each region is measured. Its doubled area is compared only with
    // the others, so the factor of two does not matter.
    for (size_t r = 0; r < count; ++r) area[r] = trace::twice_area(outlines.outlines[r].front());
    // The sort is stable, so regions of equal area keep their index order and the output stays the
    // same from run to run.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return area[a] > area[b]; });
    // The outlines are traced again for the chosen order. This replaces the ones traced above.
    outlines = trace::trace_stacked(regions, order);
  }

  trace::FitSettings fit;
  fit.mode = simplify_mode(config.path_simplify);
  fit.corner_degrees = config.corner_threshold;
  fit.splice_degrees = config.splice_threshold;
  fit.length_threshold = config.length_threshold;
  fit.max_iterations = config.max_iterations;
  // A precision of 20 is written with 12 decimals.
  fit.decimals = int(std::min<uint32_t>(config.path_precision, 12));

  std::vector<std::string> paths(count);
  // Each task writes only its own string, paths[k], which sits at its paint position. The order of
  // the output therefore does not depend on how the work is scheduled.
  quiba::pool::parallel_for(0, count, [&](size_t k) {
    const size_t r = order[k];
    std::string& out = paths[k];
    out += "<path d=\"";
    for (const trace::Outline& outline : outlines.outlines[r]) trace::append_outline_path(out, outline, fit);
    const trace::Region& reg = regions.regions[r];
    char colour[8];
    // "#rrggbb" takes seven characters plus the terminator, which fills the buffer exactly.
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", reg.r, reg.g, reg.b);
    out += "\" fill=\"";
    out += colour;
    out += "\"/>\n";
  });
  size_t total = svg.size() + kFooter.size();
  for (const std::string& p : paths) total += p.size();
  svg.reserve(total);
  for (std::string& p : paths) {
    svg += p;
    // Each piece is freed as soon as it is appended. This keeps peak memory close to a single copy
    // of the document.
    std::string().swap(p);
  }
  svg += kFooter;
  return svg;
}

}  // namespace ops::vectorize
