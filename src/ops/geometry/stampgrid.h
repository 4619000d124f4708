#pragma once
// The mesh stamp: the forward complement of the mesh warp. A grid laid evenly
// over a content image says where, on the base image, each grid point lands;
// every cell is drawn onto the base as a bilinear patch, found per pixel by
// inverting the bilinear map. Pixels no cell covers keep the base's values.
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "ops/image/rgba_image.h"

namespace ops::stampgrid {

inline constexpr std::string_view kGridTooSmall = "stamp_grid: grid must be at least 2×2, got {}×{}";
inline constexpr std::string_view kNodesLength = "stamp_grid: nodes length {} ≠ rows({}) * cols({}) * 2 = {}";
inline constexpr std::string_view kCreateFailed = "stamp_grid: failed to create output image: {}";

// nodes: rows * cols (x, y) pairs, row after row, 0..1 spanning the base.
// interp 0 nearest, anything else bilinear; factor (clamped to 0..1, NaN 0)
// scales the content's opacity. A new image of the base's size; bands of rows
// run in parallel and the first cell in grid order that holds a pixel draws it.
quiba::Result<RgbaFloatImage> stamp_grid(const RgbaFloatImage& base, const RgbaFloatImage& content, uint64_t rows,
                                         uint64_t cols, std::span<const float> nodes, int32_t interp, float factor);

}  // namespace ops::stampgrid
