#pragma once
// Filters that change each colour sample on its own.
#include <cstdint>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::stylize {

enum class PixelRule : uint8_t { Solarize, Invert };
// Copies the tile rect and applies the rule to every colour channel; alpha
// (the last channel when the context has alpha) stays.
std::vector<float> per_pixel(const Image& image, const Rect& tile, const TileContext& ctx, PixelRule rule);

}  // namespace ornifex_algo::stylize
