#pragma once
// The object behind every image handle: straight-alpha RGBA floats, row-major.
#include <cstdint>
#include <optional>
#include <vector>

namespace js {

class JsImage {
 public:
  // Exactly width * height * 4 values (the product taken in 64 bits) while the
  // image is not taken by an operation; see js/ops.h.
  std::vector<float> data;
  uint32_t width = 0;
  uint32_t height = 0;

  JsImage() = default;
  JsImage(std::vector<float> values, uint32_t w, uint32_t h)
      : data(std::move(values)), width(w), height(h) {}

  // Every pixel (r, g, b, a), values not clamped. Nothing when the value count
  // does not fit in memory (the sizes come from scripts as 32-bit numbers, a
  // negative one arriving as a size above 2^31).
  static std::optional<JsImage> filled(uint32_t w, uint32_t h, float r, float g, float b, float a);

  // A copy of values, width and height; nothing when the copy cannot be had.
  static std::optional<JsImage> clone_from(const JsImage& other);

  // width * height * 4 in 64 bits; nothing when it overflows.
  static std::optional<uint64_t> value_count(uint32_t w, uint32_t h);

  // The invariant: data.size() == width * height * 4.
  bool shape_ok() const;
};

}  // namespace js
