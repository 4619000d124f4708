#pragma once
// The object behind every image handle: straight-alpha RGBA floats, row-major.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ops/codecs/io.h"

namespace js {

class JsImage;
// A value or an error text.
using JsImageResult = std::variant<JsImage, std::string>;
using BytesOrError = std::variant<std::vector<uint8_t>, std::string>;

inline constexpr std::string_view kInvalidChannelShape = "InvalidChannelShape({}, {})";
inline constexpr std::string_view kPngEncode = "png encode: {}";

class JsImage {
 public:
  // Exactly width * height * 4 values (the product taken in 64 bits) while the
  // image is not taken by an operation; see js/ops.h.
  std::vector<float> data;
  uint32_t width = 0;
  uint32_t height = 0;
  // The output slot holding this image's values since it was saved there
  // (data is empty meanwhile); empty when the image holds its own values.
  std::string lent_to;

  JsImage() = default;
  JsImage(std::vector<float> values, uint32_t w, uint32_t h)
      : data(std::move(values)), width(w), height(h) {}

  // Every pixel (r, g, b, a), values not clamped. Nothing when the value count
  // does not fit in memory (the sizes come from scripts as 32-bit numbers, a
  // negative one arriving as a size above 2^31).
  static std::optional<JsImage> filled(uint32_t w, uint32_t h, float r, float g, float b, float a);

  // A copy of values, width and height; nothing when the copy cannot be had.
  static std::optional<JsImage> clone_from(const JsImage& other);
  // A copy of the values, made on the pool; nothing when it cannot be had.
  static std::optional<std::vector<float>> copy_values(std::span<const float> values);

  // width * height * 4 in 64 bits; nothing when it overflows.
  static std::optional<uint64_t> value_count(uint32_t w, uint32_t h);

  // The invariant: data.size() == width * height * 4.
  bool shape_ok() const;

  // Decodes a file or bytes; the decoder's error text passes on unchanged.
  static JsImageResult load(const std::string& path);
  static JsImageResult from_bytes(std::span<const uint8_t> bytes);

  // An 8-bit RGBA PNG (always four channels, value * 255 clamped and
  // truncated, NaN 0), for exchanging images with external tools; an encoder
  // failure gives "png encode: {}".
  BytesOrError to_png_bytes() const;

  // Writes or encodes the values with the handle's metadata (null: none).
  // The encoders read the values in place (lent for the call, not copied);
  // the image has them back unchanged afterwards. "" or the error text.
  std::string save_with_meta(const std::string& path, const ::ops::io::SaveOptions& options,
                             const nlohmann::json* metadata);
  BytesOrError encode_with_meta(std::string_view name, const ::ops::io::SaveOptions& options,
                                const nlohmann::json* metadata);
};

// "InvalidChannelShape({}, {})": the value count and width x height x 4.
std::string channel_shape_text(const JsImage& image);

}  // namespace js
