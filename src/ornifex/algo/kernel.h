#pragma once
// The dispatcher: the single per-tile entry point of every filter. It picks
// the one operation that implements the parameters' variant and hands it the
// tile image, the tile rect to produce and the run's context.
#include <cstdint>
#include <string>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/algo/params.h"
#include "ornifex/result.h"

namespace ornifex_algo {

// Built once per run and handed with every tile to the tile filters.
struct TileContext {
  Rect bounds;            // the image bounds of the run
  uint8_t model = 3;      // the source surface's colour model code
  uint8_t has_alpha = 1;  // 1: the last channel of each pixel is alpha
};

// Error text of a variant whose filter this build does not have yet; {} is
// the filter's label.
inline constexpr const char* kFilterNotImplemented = "{}: filter not implemented yet";

// The error text for params, or empty when its filter is built.
std::string unavailable_reason(const FilterParams& params);

// The tile rect's pixels (width x height x channels floats, row-major), or
// the not-implemented text.
ornifex::Result<std::vector<float>> kernel(const FilterParams& params, const Image& image, const Rect& tile,
                                           const TileContext& ctx);

namespace stylize {
enum class PixelRule : uint8_t { Solarize, Invert };
// Copies the tile rect and applies the rule to every colour channel; alpha
// (the last channel when the context has alpha) stays.
std::vector<float> per_pixel(const Image& image, const Rect& tile, const TileContext& ctx, PixelRule rule);
}  // namespace stylize

}  // namespace ornifex_algo
