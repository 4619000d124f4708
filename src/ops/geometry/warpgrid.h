#pragma once
// The mesh warp: an inverse warp of an image onto itself through a grid of
// control points laid evenly over the output, each holding the normalised
// source position to sample there; positions between nodes follow a bicubic
// Catmull-Rom surface through the nodes.
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "ops/image/rgba_image.h"

namespace ops::warpgrid {

inline constexpr std::string_view kNodesLength = "warp_grid: nodes length {} ≠ rows({}) * cols({}) * 2 = {}";
inline constexpr std::string_view kGridTooSmall = "warp_grid: grid must be at least 2×2, got {}×{}";
inline constexpr std::string_view kCreateFailed = "warp_grid: failed to create output image: {}";
// The index of the node value in the flat list, and the value as a script prints it.
inline constexpr std::string_view kNodeNotFinite = "warp_grid: nodes[{}] must be a finite number, got {}";

// nodes: rows * cols (x, y) pairs, row after row, 0..1 spanning the source.
// interp 0 nearest, anything else bilinear; border 1 transparent, anything
// else clamps to the edge. A new image of the source's size (an empty source
// comes back as it is). Rows run in parallel. Nodes must be finite numbers;
// far beyond 0..1 they sample the edge or nothing, like any node outside it.
quiba::Result<RgbaFloatImage> warp_grid(const RgbaFloatImage& src, uint64_t rows, uint64_t cols,
                                        std::span<const float> nodes, int32_t interp, int32_t border);

}  // namespace ops::warpgrid
