#pragma once
// Getting images in and out of scripts: _loadImageJSON, _loadImageFromB64 and
// _saveImageResult as plain functions of their converted arguments (the
// engine's table binds them in image_file_natives.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ops/codecs/io.h"

namespace js::natives {

inline constexpr std::string_view kSandboxedLoad =
    "file access is disabled on this server: {} is neither a declared input/output nor an artifact ({}<id>)";
inline constexpr std::string_view kInvalidBase64 = "invalid base64 input: {}";
inline constexpr std::string_view kBadBitDepth = "save: bitDepth must be 8 or 16, got {}";
inline constexpr std::string_view kCannotSeal =
    "cannot seal {}: unsupported format \u2014 use .png, .jpg, .webp or .avif";

// A declared input's name, an artifact reference or a file path: a new image
// handle with the source's metadata. {"id":N,"width":W,"height":H} or
// {"error":...}.
std::string load_image_json(const std::string& key);
// Standard base64 of an encoded image: a new handle without metadata.
std::string load_image_from_b64(const std::string& text);

// The save options of the native's arguments: quality below 0 absent, else at
// most 100; lossy below 0 absent, 0 false, above 0 true; an empty format
// absent, else ASCII lower-cased; bit depth -1 absent. The bit depth is not
// checked here.
::ops::io::SaveOptions save_options_from_args(int32_t quality, int32_t lossy, const std::string& format,
                                            int32_t bit_depth);

// Saves image `id` to a declared output, an artifact reference or a path,
// sealed when `seal` is a non-empty text. "" or the error text.
std::string save_image_result(double id, const std::string& key, int32_t quality, int32_t lossy,
                              const std::string& format, int32_t bit_depth,
                              const std::optional<std::string>& seal);

}  // namespace js::natives
