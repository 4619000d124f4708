#pragma once
// The mark natives' pieces: ids written by scripts and read back as text, and
// the JSON answers of marking and reading a mark.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "js/image.h"

namespace js::provenance {

inline constexpr std::string_view kBadId = "mark: id {} \u2014 expected 16 hex digits or a text of 1 to 8 bytes";
inline constexpr std::string_view kAlreadyMarked =
    "This image already carries a mark ({}) \u2014 not marking it again. img.verify() says whose it is.";

// Exactly 16 hexadecimal digits (optionally after "0x") are the id itself;
// any other text of 1 to 8 UTF-8 bytes is its bytes, left-aligned,
// big-endian. White space at both ends is ignored.
quiba::Result<uint64_t> parse_id(std::string_view text);

// Marks the image in place unless it already carries a readable mark:
// {"cell","id","psnr"}.
quiba::Result<std::string> mark_image(JsImage& image, std::string_view id, float strength);
// The deep search: {"angle","cell","found","id","orientation","sync","text"}.
quiba::Result<std::string> read_mark(const JsImage& image);

}  // namespace js::provenance
