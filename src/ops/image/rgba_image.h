#pragma once
// The image value every image operation reads and writes: height rows by width
// columns, four interleaved 32-bit floats R, G, B, A per pixel, row-major,
// straight alpha, nominal range 0..1 (values outside are legal and carried).
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ops {

struct RgbaFloatImage {
  std::vector<float> data;  // exactly width * height * 4 values
  uint32_t width = 0;
  uint32_t height = 0;

  RgbaFloatImage() = default;
  RgbaFloatImage(uint32_t w, uint32_t h) : data(size_t(w) * h * 4, 0.0f), width(w), height(h) {}
  RgbaFloatImage(uint32_t w, uint32_t h, std::vector<float> values)
      : data(std::move(values)), width(w), height(h) {}

  bool empty() const { return width == 0 || height == 0; }
  size_t pixel_count() const { return size_t(width) * height; }
  size_t row_stride() const { return size_t(width) * 4; }  // floats per row
  float* row(uint32_t y) { return data.data() + size_t(y) * row_stride(); }
  const float* row(uint32_t y) const { return data.data() + size_t(y) * row_stride(); }
  float* px(uint32_t x, uint32_t y) { return row(y) + size_t(x) * 4; }
  const float* px(uint32_t x, uint32_t y) const { return row(y) + size_t(x) * 4; }
};

}  // namespace ops
