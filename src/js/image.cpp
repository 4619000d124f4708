#include "js/image.h"

#include <new>
#include <stdexcept>

#include "base/fill.h"
#include "base/memory.h"
#include "ops/codecs/codec.h"

namespace js {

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
  auto values = quiba::try_float_buffer(*count);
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

std::string channel_shape_text(const JsImage& img) {
  return quiba::fill(kInvalidChannelShape, {std::to_string(img.data.size()),
                                            std::to_string(uint64_t(img.width) * img.height * 4)});
}

namespace {

JsImageResult from_decoded(ops::io::DecodedImage&& r) {
  if (!r.ok()) return r.error();
  const uint32_t w = r->width, h = r->height;
  return JsImage(std::move(r->data), w, h);
}

}  // namespace

JsImageResult JsImage::load(const std::string& path) { return from_decoded(ops::io::read_image(path)); }

JsImageResult JsImage::from_bytes(std::span<const uint8_t> bytes) {
  return from_decoded(ops::io::read_image_from_bytes(bytes));
}

BytesOrError JsImage::to_png_bytes() const {
  if (!shape_ok()) return channel_shape_text(*this);
  const std::vector<uint8_t> rgba = ops::io::to_rgba8(data);
  auto r = ops::codec::encode_png8(rgba.data(), width, height, 4);
  if (!r.ok()) return quiba::fill(kPngEncode, {r.error()});
  return std::move(r.value());
}

std::variant<ops::RgbaFloatImage, std::string> JsImage::encoder_copy() const {
  if (!shape_ok()) return channel_shape_text(*this);
  try {
    return ops::RgbaFloatImage(width, height, data);
  } catch (const std::bad_alloc&) {
    return std::string("out of memory");
  }
}

std::string JsImage::save_with_meta(const std::string& path, const ops::io::SaveOptions& options,
                                    const nlohmann::json* metadata) const {
  auto copy = encoder_copy();
  if (auto* err = std::get_if<std::string>(&copy)) return *err;
  return ops::io::write_image_with_meta(path, std::get<ops::RgbaFloatImage>(copy), options, metadata);
}

BytesOrError JsImage::encode_with_meta(std::string_view name, const ops::io::SaveOptions& options,
                                       const nlohmann::json* metadata) const {
  auto copy = encoder_copy();
  if (auto* err = std::get_if<std::string>(&copy)) return *err;
  auto r = ops::io::encode_for_name(name, std::get<ops::RgbaFloatImage>(copy), options, metadata);
  if (!r.ok()) return std::move(r.error);
  return std::move(r.bytes);
}

}  // namespace js
