/*
 * Strict UTF-8 handling built on one classifier, sequence_length, which gives either the length of
 * the well-formed sequence at a position or the size of its bad prefix. check_utf8 walks the text
 * with it and stops at the first fault. utf8_next decodes one code point, falling back to U+FFFD
 * and a one-byte step. The trim functions step through characters with utf8_next and test each one
 * with is_unicode_white_space.
 */
#include "base/utf8.h"

#include <cstdint>

namespace quiba {
namespace {

// Length of the well-formed sequence at `i`, or 0 with `bad_len` set to the
// number of bytes that form the longest valid-looking prefix (at least 1) and
// `incomplete` set when the text ended inside an otherwise valid sequence.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad_len,
                            bool& incomplete) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c0 = b(i);
  incomplete = false;
  bad_len = 1;
  if (c0 < 0x80) return 1;
  std::size_t need;
  // Only the second byte gets a narrowed range; later bytes are always 0x80..0xBF. E.g. E0 80 80
  // fails at k=1 because 0x80 is below 0xA0, giving bad_len 1.
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 2;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 3;
    if (c0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (c0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 4;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // Continuation bytes 0x80..0xBF, the leads 0xC0 and 0xC1, and 0xF5..0xFF start no sequence;
    // bad_len stays 1.
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    // E.g. E2 82 at the end of the text: k reaches 2, so incomplete is set with bad_len 2.
    if (i + k >= s.size()) {
      incomplete = true;
      bad_len = k;
      return 0;
    }
    const std::uint8_t ck = b(i + k);
    const bool ok = k == 1 ? (ck >= lo && ck <= hi) : (ck >= 0x80 && ck <= 0xBF);
    if (!ok) {
      bad_len = k;
      return 0;
    }
  }
  return need;
}

}  // namespace

Status check_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    bool incomplete = false;
    const std::size_t n = sequence_length(bytes, i, bad, incomplete);
    if (n == 0) {
      if (incomplete) return fail("incomplete utf-8 byte sequence from index " + std::to_string(i));
      return fail("invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " +
                  std::to_string(i));
    }
    i += n;
  }
  return {};
}

char32_t utf8_next(std::string_view text, std::size_t& pos) {
  std::size_t bad = 0;
  bool incomplete = false;
  const std::size_t n = sequence_length(text, pos, bad, incomplete);
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(text[pos + k]); };
  char32_t c;
  switch (n) {
    case 1: c = b(0); break;
    // E.g. C3 A9: (0x03 << 6) | 0x29 = 0xE9, U+00E9.
    case 2: c = (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
    case 3: c = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
    case 4:
      c = (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
          (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
      break;
    default:
      pos += 1;
      return U'\uFFFD';
  }
  pos += n;
  return c;
}

std::size_t utf8_count(std::string_view text) {
  std::size_t n = 0;
  // On malformed text a stray lead byte counts as one character and a stray continuation byte as
  // none.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::size_t utf8_floor_boundary(std::string_view text, std::size_t max_bytes) {
  if (max_bytes >= text.size()) return text.size();
  // E.g. "a" C3 A9 with max_bytes 2: text[2] is a continuation byte, so n steps back to 1 and the
  // cut character is dropped whole.
  std::size_t n = max_bytes;
  // Step back over continuation bytes to the start of the cut character.
  while (n > 0 && (static_cast<std::uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    // A malformed byte decodes to U+FFFD, which is not white space, so trimming stops there.
    if (!is_unicode_white_space(utf8_next(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_white_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Find the start of the last character.
    std::size_t start = end - 1;
    // At most three continuation bytes are stepped over, the most a four-byte character has.
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80 && end - start < 4)
      --start;
    std::size_t p = start;
    const char32_t c = utf8_next(text.substr(0, end), p);
    // When p falls short of end, the bytes before end are not one well-formed character, so
    // trimming stops rather than cutting into them.
    if (p != end || !is_unicode_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white(std::string_view text) { return trim_white_end(trim_white_start(text)); }

std::string_view without_byte_order_mark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

}  // namespace quiba
