#include "ops/geometry/geometry.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace ops::geometry {

RgbaFloatImage crop(const RgbaFloatImage& image, uint64_t x, uint64_t y, uint64_t w, uint64_t h) {
  const uint64_t width = image.width, height = image.height;
  const uint64_t x0 = std::min(x, width);
  const uint64_t y0 = std::min(y, height);
  const uint64_t cw = std::min(width - x0, w);
  const uint64_t ch = std::min(height - y0, h);
  RgbaFloatImage out(static_cast<uint32_t>(cw), static_cast<uint32_t>(ch));
  if (cw == 0 || ch == 0 || image.data.size() != image.pixel_count() * 4) return out;
  for (uint64_t r = 0; r < ch; ++r) {
    const float* src = image.px(static_cast<uint32_t>(x0), static_cast<uint32_t>(y0 + r));
    std::memcpy(out.row(static_cast<uint32_t>(r)), src, static_cast<std::size_t>(cw) * 4 * sizeof(float));
  }
  return out;
}

}  // namespace ops::geometry
