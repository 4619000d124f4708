#pragma once
// The row split shared by the per-pixel image operations: one task per row of
// W x 4 values on the shared pool. An image without pixels, or whose value
// count does not match its size, has no rows.
#include <cstddef>
#include <cstdint>

#include "base/parallel.h"
#include "ops/image/rgba_image.h"

namespace ops::detail {

inline bool has_pixels(const RgbaFloatImage& image) {
  return image.width != 0 && image.height != 0 && image.data.size() == image.pixel_count() * 4;
}

// Calls fn(row pointer, row index) for every row, rows in parallel.
template <typename F>
void for_each_row(RgbaFloatImage& image, F&& fn) {
  if (!has_pixels(image)) return;
  quiba::pool::parallel_for(0, image.height, [&](std::size_t y) {
    fn(image.row(static_cast<uint32_t>(y)), static_cast<uint32_t>(y));
  });
}

// Calls fn(pixel pointer) for every pixel, rows in parallel, left to right within a row.
template <typename F>
void for_each_pixel(RgbaFloatImage& image, F&& fn) {
  const uint32_t w = image.width;
  for_each_row(image, [&](float* row, uint32_t) {
    for (uint32_t x = 0; x < w; ++x) fn(row + std::size_t(x) * 4);
  });
}

}  // namespace ops::detail
