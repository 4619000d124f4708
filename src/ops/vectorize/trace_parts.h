#pragma once
// The stages of the tracer (trace.h): pixel regions, their pixel-edge
// outlines, and the path text fitted to an outline.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ops::vectorize::trace {

inline constexpr uint32_t kNoRegion = UINT32_MAX;

struct Region {
  uint32_t first_pixel = 0;  // the first pixel in row-major order
  uint8_t r = 0, g = 0, b = 0;
};

// Every pixel's region (kNoRegion for unpainted pixels), regions numbered in
// the order of their first pixel.
struct Regions {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> label;
  std::vector<Region> regions;
};

// Colour regions of 8-bit RGBA pixels; see trace.h for the rules.
Regions colour_regions(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, int precision_bits,
                       int layer_difference, uint64_t speckle_area);

// Whether each pixel of straight-alpha RGBA floats is dark: opaque enough to
// be painted (alpha byte at least 128) with luma below one half, each value
// taken as a byte like the colour tracing takes it.
std::vector<uint8_t> dark_pixels(std::span<const float> values, size_t pixels);

// The dark regions (light pixels get kNoRegion), after patches below
// `speckle_area` of either kind have joined a neighbour.
Regions binary_regions(const std::vector<uint8_t>& dark, uint32_t width, uint32_t height, uint64_t speckle_area);

struct IPoint {
  int32_t x = 0, y = 0;
};
// A closed outline along pixel edges: its corners, in drawing order (the
// region to the right in image coordinates, so outer outlines run clockwise on
// screen and holes the other way).
using Outline = std::vector<IPoint>;

struct RegionOutlines {
  // Per region: the outer outline first, then the holes (when asked for).
  std::vector<std::vector<Outline>> outlines;
};

// The outlines of every region. Without holes only the outer outline of each
// region is traced.
RegionOutlines trace_outlines(const Regions& regions, bool holes);

// The outlines of every region for painting in `order` (region numbers,
// first painted first): each region together with its neighbours painted
// after it, outer outline first, then the holes of that set.
RegionOutlines trace_stacked(const Regions& regions, const std::vector<size_t>& order);

// Twice the signed area of an outline (positive for outer outlines).
int64_t twice_area(const Outline& outline);

enum class Simplify { None, Polygon, Spline };

struct FitSettings {
  Simplify mode = Simplify::Spline;
  double corner_degrees = 60;
  double splice_degrees = 45;
  double length_threshold = 4;
  uint64_t max_iterations = 10;
  int decimals = 8;
};

// Appends the SVG path data ("M ... Z") of one closed outline.
void append_outline_path(std::string& out, const Outline& outline, const FitSettings& settings);

// A coordinate with at most `decimals` decimal places, trailing zeros and a
// negative zero left out.
void append_coord(std::string& out, double v, int decimals);

}  // namespace ops::vectorize::trace
