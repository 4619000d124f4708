#pragma once
// Image files: decoding into RgbaFloatImage, encoding PNG (8 or 16 bits),
// JPEG, WebP and AVIF with the image's metadata, and writing image files.
// Plain synchronous functions without shared state; every failure is an
// error text, nothing throws.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/saturate.h"
#include "ops/image/rgba_image.h"

namespace ops::io {

// ---- decoding ----

// A decoded image, or the decoder's reason.
using DecodedImage = quiba::Result<RgbaFloatImage>;

inline constexpr const char* kEmptyBufferError = "read_image_from_bytes: empty buffer";

// Decodes by content: AVIF brands go to the AVIF decoder, everything else to
// the general decoder (PNG, JPEG, GIF, WebP, BMP, ICO), failures as
// "decode failed: {reason}".
DecodedImage read_image_from_bytes(std::span<const uint8_t> bytes);

// The failure read_image_from_bytes gives for every input that begins with
// `head` (at least 12 bytes), when the head alone decides it: no decodable
// format is recognised. Nothing when the rest of the data could matter.
std::optional<std::string> undecodable_head(std::span<const uint8_t> head);

// What an encoded image declares about itself, read from its header without
// decoding any pixels: PNG, JPEG, GIF (its logical screen), WebP, BMP, ICO
// (the image a decoder picks) and TIFF (its first page), with the format's
// MIME type. Nothing for anything else or a header that does not read.
struct DeclaredSize {
  std::string mime;
  uint32_t width = 0;
  uint32_t height = 0;
};
std::optional<DeclaredSize> declared_size(std::span<const uint8_t> bytes);

// Decodes by the path's extension (lower-cased): "avif" through
// read_image_from_bytes, "jpg"/"jpeg"/"tiff" through the 8-bit RGB reader,
// "png" through the PNG decoder, anything else through the decoder the
// extension names, without looking at the content.
DecodedImage read_image(const std::string& path);

// ---- encoding ----

enum class OutFormat : uint8_t { Png = 0, Jpeg = 1, WebP = 2, Avif = 3 };

// Trims white space, drops leading dots, lower-cases ASCII; "png", "jpg",
// "jpeg", "webp", "avif" name a format, anything else none.
std::optional<OutFormat> out_format_from_name(std::string_view name);

struct SaveOptions {
  std::optional<std::string> format;
  std::optional<uint8_t> quality;  // 0..100
  std::optional<bool> lossy;       // WebP only
  std::optional<uint8_t> bit_depth;  // 8 or 16 (16: PNG only)
};

struct BytesResult {
  std::vector<uint8_t> bytes;
  std::string error;
  bool ok() const { return error.empty(); }
};

// The byte an 8-bit file stores for one float sample: v * 255 clamped to
// 0..255, truncated; NaN gives 0.
inline uint8_t stored_byte(float v) { return quiba::sat_cast<uint8_t>(v * 255.0f); }
// stored_byte of every sample.
std::vector<uint8_t> to_rgba8(std::span<const float> samples);

// metadata: the image's metadata object (null pointer: none, so nothing is
// stamped or embedded).
BytesResult encode_image(const RgbaFloatImage& image, OutFormat format, const SaveOptions& options,
                         const nlohmann::json* metadata);
BytesResult encode_for_name(std::string_view name, const RgbaFloatImage& image,
                            const SaveOptions& options, const nlohmann::json* metadata);
// Encodes for the path's name, creates missing parent folders, writes the
// file. Empty text on success.
std::string write_image_with_meta(const std::string& path, const RgbaFloatImage& image,
                                  const SaveOptions& options, const nlohmann::json* metadata);

// Container kinds the metadata stages (EXIF/XMP stamp, ICC profile) write
// into; AVIF files are HEIF containers.
enum class ContainerKind { Png, Jpeg, WebP, Heif };

// ---- source facts for metadata collection ----

struct MimeFormat {
  std::string mime;
  std::string format;
};
// By magic bytes (nothing below 4 bytes or when no rule matches).
std::optional<MimeFormat> mime_and_format_from_magic(std::span<const uint8_t> bytes);
// By the text after the last "." of the whole key (the whole key without a
// dot), ASCII lower-cased.
std::optional<MimeFormat> mime_and_format_from_extension(std::string_view key);

}  // namespace ops::io
