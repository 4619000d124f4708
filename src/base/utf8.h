#pragma once
// Strict UTF-8 handling shared by every reader of outside text: validation
// with a description of the first fault, code-point stepping, and trimming of
// Unicode white space.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quiba {

// Success when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF); otherwise a description of the first fault, e.g.
// "invalid utf-8 sequence of 1 bytes from index 3" or
// "incomplete utf-8 byte sequence from index 7".
Status check_utf8(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) { return check_utf8(bytes).ok(); }

// Decodes the code point starting at `pos` of a valid UTF-8 text and moves
// `pos` past it. On a malformed byte it yields U+FFFD and steps one byte, so
// the loop always ends.
char32_t utf8_next(std::string_view text, std::size_t& pos);

// The number of characters of a UTF-8 text: its bytes that do not continue
// a sequence.
std::size_t utf8_count(std::string_view text);

// Length of the longest beginning of `text` that is at most `max_bytes` long
// and does not cut a character.
std::size_t utf8_floor_boundary(std::string_view text, std::size_t max_bytes);

// Unicode white space: tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_white_space(char32_t c);

// Removes Unicode white space at the start, the end, or both ends.
std::string_view trim_white_start(std::string_view text);
std::string_view trim_white_end(std::string_view text);
std::string_view trim_white(std::string_view text);

// U+FEFF as UTF-8: the byte-order mark some editors (Windows ones by default)
// put first in a text file they save.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The text of a file someone wrote by hand (a script, a list, a settings or
// manifest file) without the byte-order mark its editor may have put first:
// the mark names the encoding and is no part of the content. Only one mark,
// and only at the very start, is taken off.
std::string_view without_byte_order_mark(std::string_view text);

}  // namespace quiba
