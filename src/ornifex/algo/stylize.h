#pragma once
// The stylize filters: Solarize and Invert (one rule per colour sample),
// Desaturate, Find Edges, Emboss and Mosaic. Each turns the source window of
// one tile into the tile's samples and works in the surface's own colour model.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ornifex/algo/image.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::stylize {

enum class PixelRule : uint8_t { Solarize, Invert };
// Copies the tile rect and applies the rule to every colour channel; alpha
// (the last channel when the context has alpha) stays. Nothing is clamped.
std::vector<float> per_pixel(const Image& image, const Rect& tile, const TileContext& ctx, PixelRule rule);

// Every pixel becomes the grey of its Rec. 601 luma, alpha kept.
std::vector<float> desaturate(const Image& image, const Rect& tile, const TileContext& ctx);
// Every colour channel becomes 1 - |Sobel gradient| / 4, clamped to 0..1.
std::vector<float> find_edges(const Image& image, const Rect& tile, const TileContext& ctx);
// A grey relief: the luma difference of the pixels `height` away on either
// side along `angle` (degrees), scaled by amount / 100, around 0.5.
std::vector<float> emboss(const Image& image, const Rect& tile, const TileContext& ctx, float angle, float height,
                          float amount);
// Square cells of round(cell_size) pixels anchored at the bounds' origin,
// each filled with its alpha-weighted mean.
std::vector<float> mosaic(const Image& image, const Rect& tile, const TileContext& ctx, float cell_size);

// Writes the grey `value` into a pixel of `channels` samples of any colour
// model, keeping the pixel's alpha.
void set_gray(uint8_t model, bool has_alpha, float* pixel, std::size_t channels, float value);

}  // namespace ornifex_algo::stylize
