#include "js/image.h"

#include <new>
#include <stdexcept>

namespace js {
namespace {

// Refuse up front what no allocation can satisfy (values beyond what one
// vector may hold), and turn a failing allocation into "nothing".
std::optional<std::vector<float>> allocate(uint64_t count) {
  std::vector<float> v;
  if (count > v.max_size()) return std::nullopt;
  try {
    v.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<uint64_t> JsImage::value_count(uint32_t w, uint32_t h) {
  uint64_t pixels = uint64_t(w) * uint64_t(h);  // fits: < 2^64
  uint64_t count = 0;
  if (__builtin_mul_overflow(pixels, uint64_t{4}, &count)) return std::nullopt;
  return count;
}

bool JsImage::shape_ok() const {
  auto want = value_count(width, height);
  return want && data.size() == *want;
}

std::optional<JsImage> JsImage::filled(uint32_t w, uint32_t h, float r, float g, float b, float a) {
  auto count = value_count(w, h);
  if (!count) return std::nullopt;
  auto values = allocate(*count);
  if (!values) return std::nullopt;
  float* p = values->data();
  for (uint64_t i = 0; i < *count; i += 4) {
    p[i] = r;
    p[i + 1] = g;
    p[i + 2] = b;
    p[i + 3] = a;
  }
  return JsImage(std::move(*values), w, h);
}

std::optional<JsImage> JsImage::clone_from(const JsImage& other) {
  try {
    return JsImage(other.data, other.width, other.height);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace js
