#pragma once
// Tracing raster images into SVG documents.
//
// The tracer works on 8-bit RGBA. In colour mode it groups pixels whose colours
// agree in their top `color_precision` bits into 4-connected regions, merges
// neighbouring regions bottom-up (most similar first) while their mean colours
// differ by less than `gradient_step` in every channel, then folds patches
// of fewer than `filter_speckle` pixels into their most similar neighbour. Each region becomes one filled path in its mean colour,
// traced along the pixel edges and then smoothed: staircase removal, polygon
// fitting and, for splines, cubic Bézier fitting between corners.
//
// Stacked layers are painted largest outline first, each region together with
// its neighbours that are painted after it, so that smoothed edges always have
// a neighbour's colour under them rather than bare canvas; cut-out layers draw
// each region with its holes and nothing overlaps. Binary mode traces the dark
// parts of the image (luma below one half; transparent counts as light) as
// black shapes with their holes, whichever hierarchy is asked for.
//
// Pixels with alpha below one half belong to no region and stay unpainted.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ops::vectorize {

struct VectorizeConfig {
  // "none": the pixel-edge outlines as they are; "polygon": straight segments
  // after staircase removal; anything else: cubic splines.
  std::string path_simplify = "spline";
  // "cutout": regions with their holes; anything else: stacked outlines.
  std::string hierarchical = "stacked";
  // "binary": black-and-white tracing; anything else: colour.
  std::string color_mode = "color";
  // Pixels of the smallest patch kept: smaller patches join a neighbour, or
  // are dropped when they have none. 0 and 1 keep every pixel.
  uint64_t filter_speckle = 4;
  // Accepted and kept; the number of colours follows from the precision and
  // the gradient step.
  uint64_t color_count = 16;
  // Largest mean colour difference (0..255 per channel, exclusive) at which
  // neighbouring regions merge; 0 or less merges nothing beyond equal colours.
  double gradient_step = 16;
  // Corner-to-corner pieces of an outline shorter than this (pixels) stay
  // straight lines.
  double length_threshold = 4;
  // Reparameterisation rounds of each Bézier fit before the piece is split.
  uint64_t max_iterations = 10;
  // Significant bits per channel that decide which pixels start in one
  // region (1..8; values outside are taken as the nearest end).
  int32_t color_precision = 6;
  // A turn of at least this many degrees is a sharp corner of the outline.
  int32_t corner_threshold = 60;
  // A smooth curve is cut into a new Bézier segment once it has turned by
  // more than this many degrees.
  int32_t splice_threshold = 45;
  // Decimal places of the path coordinates (trailing zeros are left out;
  // more than 12 are written as 12).
  uint32_t path_precision = 8;
};

// The tracer's failures read "tracer: " and the reason.
inline constexpr std::string_view kTracerFailure = "tracer: {}";
inline constexpr std::string_view kTracerShape = "image has {} values, expected {}\u00d7{}\u00d74";

// Traces straight-alpha RGBA floats (width × height × 4, row-major; each value
// taken as value × 255, truncated and limited to 0..255) into an SVG document.
// An image of no pixels, or one without an opaque pixel, gives a document
// without paths.
quiba::Result<std::string> image_to_svg(std::span<const float> values, uint32_t width, uint32_t height,
                                        const VectorizeConfig& config);

}  // namespace ops::vectorize
