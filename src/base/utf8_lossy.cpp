/*
 * Repairs text into valid UTF-8 using the strict checker's lead-byte and second-byte ranges, and
 * converts Latin-1 bytes to UTF-8.
 */
#include "base/utf8_lossy.h"

#include <cstdint>

namespace quiba {

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  while (i < s.size()) {
    const uint8_t c0 = b(i);
    if (c0 < 0x80) {
      out += char(c0);
      ++i;
      continue;
    }
    size_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c0 >= 0xC2 && c0 <= 0xDF) {
      need = 2;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
      need = 3;
      if (c0 == 0xE0) lo = 0xA0;
      if (c0 == 0xED) hi = 0x9F;
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
      need = 4;
      if (c0 == 0xF0) lo = 0x90;
      if (c0 == 0xF4) hi = 0x8F;
    }
    size_t k = 1;
    if (need) {
      // Stops at the first out-of-range byte or at the end of the text, so k is the length of the
      // valid prefix.
      for (; k < need && i + k < s.size(); ++k) {
        const uint8_t ck = b(i + k);
        const bool ok = k == 1 ? (ck >= lo && ck <= hi) : (ck >= 0x80 && ck <= 0xBF);
        if (!ok) break;
      }
    }
    if (need && k == need) {
      out.append(s.substr(i, need));
      i += need;
    } else {
      // E.g. E2 82 41: k stops at 2, so one U+FFFD covers E2 82 and 41 is read next. A byte that
      // starts no sequence (need 0) keeps k at 1.
      out += "\xEF\xBF\xBD";
      i += k;  // the maximal subpart that could have begun a character
    }
  }
  return out;
}

std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const uint8_t c = static_cast<uint8_t>(ch);
    if (c < 0x80) {
      out += char(c);
    } else {
      // E.g. 0xE9 gives C3 A9. Every byte from 0x80 up needs exactly two bytes.
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace quiba
