#pragma once
// The system's one base64: the standard alphabet (A-Z a-z 0-9 + /) with "="
// padding. Decoding is strict: canonical padding is required and the unused
// low bits of the last symbol must be zero, so every text has exactly one
// byte sequence and every byte sequence exactly one text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quiba::base64 {

std::string encode(const uint8_t* data, size_t size);
std::string encode(std::string_view bytes);
std::string encode(const std::vector<uint8_t>& bytes);

// The decoded bytes, or a reason such as "invalid symbol 'x' at offset 5".
Result<std::vector<uint8_t>> decode(std::string_view text);

// The lenient reading of web data: URLs (WHATWG "forgiving-base64 decode"):
// ASCII white space is skipped, padding is optional, unused low bits are
// dropped. Nothing for a text that still does not read.
std::optional<std::vector<uint8_t>> decode_forgiving(std::string_view text);

}  // namespace quiba::base64
