#pragma once
// The dispatcher: the single per-tile entry point of every filter. It hands
// the tile image, the tile rect to produce and the run's context to the
// kernel of the parameters' filter.
#include <string>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/algo/params.h"

namespace ornifex_algo {

// Error text of a filter this build does not have yet; {} is the filter's
// label.
inline constexpr const char* kFilterNotImplemented = "{}: filter not implemented yet";

// Whether the filter of a variant has a tile kernel.
template <typename T>
inline constexpr bool kHasKernel =
    requires(const T& p, const Image& image, const Rect& tile, const TileContext& ctx) { p.run(image, tile, ctx); };

// The error text for params, or empty when its filter is built.
std::string unavailable_reason(const FilterParams& params);

// The tile rect's pixels (width x height x channels floats, row-major), or
// the not-implemented text.
TilePixels kernel(const FilterParams& params, const Image& image, const Rect& tile, const TileContext& ctx);

}  // namespace ornifex_algo
