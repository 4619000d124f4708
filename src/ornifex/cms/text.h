#pragma once
// Text conversions of the ICC reader and writer: byte and UTF-16 texts
// decoded with replacement of invalid sequences, white-space trimming, and
// the quoted, escaped rendering of four-character type signatures.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ornifex_cms::text {

// Decodes UTF-8, each maximal invalid subpart becoming U+FFFD.
std::u32string decode_utf8(std::span<const uint8_t> bytes);
// Decodes UTF-16BE code units, unpaired surrogates becoming U+FFFD.
std::u32string decode_utf16be(std::span<const uint8_t> bytes);
std::string to_utf8(const std::u32string& s);
// UTF-16 code units of a UTF-8 text (invalid bytes replaced first).
std::vector<uint16_t> to_utf16(const std::string& utf8);
// Strips leading and trailing Unicode white space.
std::u32string trim(const std::u32string& s);
// `"abcd"` with control characters, quotes and backslashes escaped.
std::string quoted_sig(std::span<const uint8_t> four);

}  // namespace ornifex_cms::text
