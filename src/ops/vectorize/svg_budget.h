#pragma once
// What rendering one SVG document may cost. The renderer has no way to stop
// part way, and some small documents keep it busy for minutes: a filter with
// a million turbulence octaves, one text element of a million characters
// (its layout grows with the square of the length), a path of a few thousand
// segments that all cross each other (the rasteriser resolves every crossing),
// or thousands of shapes that each cover the whole picture. The document is
// read once before rendering and its work estimated from what it holds; a
// document above a limit is refused with a message that names the limit.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ops::vectorize {

// Characters of text in one text element and in the whole document.
inline constexpr uint64_t kMaxSvgTextChars = 100000;
// Filter work: the rendered pixels times the cost of the primitives of every
// filtered element, in steps of about a nanosecond.
inline constexpr uint64_t kMaxFilterWork = 5'000'000'000;
// Crossings of the segments of each path, summed over the paths: the
// rasteriser resolves each one by one, a few microseconds each.
inline constexpr uint64_t kMaxSegmentPairs = 3'000'000;
// Pixels painted by all shapes together, each counted with its bounding box.
inline constexpr uint64_t kMaxPaintedPixels = 4'000'000'000;
// Values of a convolution kernel: the renderer cannot build larger ones.
inline constexpr uint64_t kMaxKernelValues = 400;
// Elements the renderer may have to draw one inside another: an element's
// children, and what it refers to (use, image and filter references, paint
// servers, masks, clip paths, markers, text references, the elements a
// gradient, pattern or filter takes its attributes from, elements of the
// documents of data: URLs) with their contents, and the SVG documents image
// elements draw, drawn within it. Each
// level takes a few kilobytes of the calling thread's stack, and the
// renderer cannot be stopped when that runs out: about a thousand levels end
// the process.
inline constexpr uint64_t kMaxSvgDepth = 500;
// Elements inside one another, the outermost counted: the XML parser takes
// no more (it opens an element while fewer than 257 are open).
inline constexpr uint64_t kMaxSvgElementDepth = 257;

inline constexpr std::string_view kSvgTextElement =
    "SVG text element of {} characters is above the limit of {} for one text";
inline constexpr std::string_view kSvgTextTotal = "SVG holds {} characters of text \u2014 the limit is {}";
inline constexpr std::string_view kSvgFilterWork =
    "SVG filters need about {} million pixel steps at {}\u00d7{} px \u2014 above the limit of {} million; use a "
    "smaller scale";
inline constexpr std::string_view kSvgSegmentPairs =
    "SVG paths cross themselves too often: more than {} million crossings of their segments";
inline constexpr std::string_view kSvgPainted =
    "SVG shapes paint about {} megapixels \u2014 above the limit of {} megapixels; use a smaller scale";
inline constexpr std::string_view kSvgKernel = "SVG feConvolveMatrix of {} values is above the limit of {}";
inline constexpr std::string_view kSvgUnreadable = "SVG cannot be measured: {}";
inline constexpr std::string_view kSvgDepth =
    "SVG elements and their references nest {} levels deep \u2014 the limit is {}";
inline constexpr std::string_view kSvgElementDepth =
    "SVG elements nest more than {} levels deep inside one another \u2014 the limit is {}";

struct SvgCanvas {
  uint64_t width = 0, height = 0;  // the raster, pixels
  double user_scale = 1;           // the rendering scale (pixels per user unit without a view box)
};

// The measure of one document. Reading it refuses what no raster makes
// acceptable (before the renderer sees the document: it cannot even parse a
// kernel above its limit); `check` then refuses what is too much for the
// raster the document is rendered to.
class SvgBudget {
 public:
  // `scale` is the rendering scale; `image_depths` how deep the SVG
  // documents that image elements draw nest, by their references.
  static quiba::Result<SvgBudget> measure(std::string_view svg, double scale,
                                          const std::map<std::string, uint64_t, std::less<>>* image_depths = nullptr);
  quiba::Status check(const SvgCanvas& canvas) const;
  // The deepest chain of drawing, in levels.
  uint64_t depth() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace ops::vectorize
