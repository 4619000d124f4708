/*
 * Creates, copies, decodes and encodes the float RGBA images behind image handles. Sizes pass
 * through value_count, which rejects a width * height * 4 that overflows 64 bits, and allocations
 * go through try_float_buffer, so an impossible size yields nothing rather than a partial image.
 * Each encoding entry point first checks shape_ok and answers with the InvalidChannelShape text on
 * a mismatch; the file and named encoders borrow the values through Lent, which moves them out for
 * the call and back in its destructor.
 */
#include "js/image.h"

#include <new>
#include <stdexcept>

#include "base/fill.h"
#include "base/memory.h"
#include "base/parallel.h"
#include "ops/codecs/codec.h"

namespace js {

std::optional<uint64_t> JsImage::value_count(uint32_t w, uint32_t h) {
  uint64_t pixels = uint64_t(w) * uint64_t(h);  // fits: < 2^64
  uint64_t count = 0;
  // Only this step can overflow. With w = h = 2^32 - 1 the pixel count is about 2^64 - 2^33, and
  // times 4 wraps, so nothing is returned.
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
  // Four values per pixel; count is always a multiple of 4, so i + 3 stays in the buffer. For a 2
  // x 1 image, count is 8 and indices 0 to 7 are written.
  for (uint64_t i = 0; i < *count; i += 4) {
    p[i] = r;
    p[i + 1] = g;
    p[i + 2] = b;
    p[i + 3] = a;
  }
  return JsImage(std::move(*values), w, h);
}

std::optional<std::vector<float>> JsImage::copy_values(std::span<const float> values) {
  auto out = quiba::try_float_buffer(values.size());
  if (!out) return std::nullopt;
  quiba::pool::copy(values.data(), out->data(), values.size());
  return out;
}

std::optional<JsImage> JsImage::clone_from(const JsImage& other) {
  auto values = copy_values(other.data);
  if (!values) return std::nullopt;
  return JsImage(std::move(*values), other.width, other.height);
}

std::string channel_shape_text(const JsImage& img) {
  // For a 3 x 2 image holding 20 values this gives "InvalidChannelShape(20, 24)".
  return quiba::fill(kInvalidChannelShape, {std::to_string(img.data.size()),
                                            std::to_string(uint64_t(img.width) * img.height * 4)});
}

namespace {

JsImageResult from_decoded(::ops::io::DecodedImage&& r) {
  if (!r.ok()) return r.error();
  const uint32_t w = r->width, h = r->height;
  return JsImage(std::move(r->data), w, h);
}

}  // namespace

JsImageResult JsImage::load(const std::string& path) { return from_decoded(::ops::io::read_image(path)); }

JsImageResult JsImage::from_bytes(std::span<const uint8_t> bytes) {
  return from_decoded(::ops::io::read_image_from_bytes(bytes));
}

BytesOrError JsImage::to_png_bytes() const {
  if (!shape_ok()) return channel_shape_text(*this);
  const std::vector<uint8_t> rgba = ::ops::io::to_rgba8(data);
  auto r = ::ops::codec::encode_png8(rgba.data(), width, height, 4);
  if (!r.ok()) return quiba::fill(kPngEncode, {r.error()});
  return std::move(r.value());
}

namespace {

// The image's values as the encoders' image value for the duration of one
// call: moved out and back, never copied.
class Lent {
 public:
  explicit Lent(JsImage& image) : image_(image), value_(image.width, image.height, std::move(image.data)) {}
  // Runs on every exit from the caller's scope, including an early return or exception from the
  // encoder, so save_with_meta and encode_with_meta always leave the image holding its values
  // again.
  ~Lent() { image_.data = std::move(value_.data); }
  Lent(const Lent&) = delete;
  Lent& operator=(const Lent&) = delete;
  const ops::RgbaFloatImage& value() const { return value_; }

 private:
  JsImage& image_;
  ops::RgbaFloatImage value_;
};

}  // namespace

std::string JsImage::save_with_meta(const std::string& path, const ::ops::io::SaveOptions& options,
                                    const nlohmann::json* metadata) {
  // Checked before lending, so the encoder never sees a value count that disagrees with width and
  // height.
  if (!shape_ok()) return channel_shape_text(*this);
  const Lent lent(*this);
  return ::ops::io::write_image_with_meta(path, lent.value(), options, metadata);
}

BytesOrError JsImage::encode_with_meta(std::string_view name, const ::ops::io::SaveOptions& options,
                                       const nlohmann::json* metadata) {
  if (!shape_ok()) return channel_shape_text(*this);
  const Lent lent(*this);
  auto r = ::ops::io::encode_for_name(name, lent.value(), options, metadata);
  if (!r.ok()) return std::move(r.error);
  return std::move(r.bytes);
}

}  // namespace js
