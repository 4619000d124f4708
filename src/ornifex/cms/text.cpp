/*
 * Converts text between UTF-8 bytes, big-endian UTF-16 units, UTF-32 code points and UTF-16 code
 * units, turning invalid input into U+FFFD, and also trims and quotes text. decode_utf8 repairs
 * its input with a lossy pass before walking it, and to_utf16 and quoted_sig both go through
 * decode_utf8, so neither ever sees malformed UTF-8. append_utf8 is the one encoder, used by
 * to_utf8 and quoted_sig.
 */
#include "ornifex/cms/text.h"

#include <cstdio>
#include <string_view>

#include "base/utf8.h"
#include "base/utf8_lossy.h"

namespace ornifex_cms::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks 1 to 4 bytes by magnitude; for example U+00E9 takes the two-byte branch: 0xC0|(0xE9>>6) =
// 0xC3, then 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::u32string decode_utf8(std::span<const uint8_t> s) {
  // Each maximal invalid subpart becomes one U+FFFD; the rest is well formed.
  const std::string valid = quiba::utf8_lossy(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
  std::u32string out;
  // Every code point takes at least one byte, so the byte count is an upper bound on the output
  // length.
  out.reserve(valid.size());
  // The loop relies on utf8_next moving pos past one code point each call; otherwise it never
  // ends.
  for (size_t pos = 0; pos < valid.size();) out.push_back(quiba::utf8_next(valid, pos));
  return out;
}

std::u32string decode_utf16be(std::span<const uint8_t> s) {
  std::u32string out;
  // An odd trailing byte is dropped: 5 bytes give 2 units.
  const size_t units = s.size() / 2;
  out.reserve(units);
  size_t i = 0;
  const auto unit = [&](size_t k) { return static_cast<char32_t>((s[2 * k] << 8) | s[2 * k + 1]); };
  while (i < units) {
    const char32_t u = unit(i);
    // A high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D<<10) +
    // 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < units) {
        const char32_t v = unit(i + 1);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          out.push_back(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          i += 2;
          continue;
        }
      }
      // A lone high surrogate consumes only itself, so the following unit is decoded on its own.
      out.push_back(kReplacement);
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out.push_back(kReplacement);
      ++i;
    } else {
      out.push_back(u);
      ++i;
    }
  }
  return out;
}

std::string to_utf8(const std::u32string& s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::vector<uint16_t> to_utf16(const std::string& utf8) {
  const std::u32string cps = decode_utf8(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()));
  std::vector<uint16_t> out;
  out.reserve(cps.size());
  for (char32_t c : cps) {
    // Code points above the BMP are split into a surrogate pair: 0x1F600 gives v = 0xF600, so the
    // units are D83D and DE00.
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(c));
    }
  }
  return out;
}

// An all-white-space input ends with b == e and yields an empty string.
std::u32string trim(const std::u32string& s) {
  size_t b = 0, e = s.size();
  while (b < e && quiba::is_unicode_white_space(s[b])) ++b;
  while (e > b && quiba::is_unicode_white_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string quoted_sig(std::span<const uint8_t> four) {
  std::string out = "\"";
  for (char32_t c : decode_utf8(four)) {
    switch (c) {
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          append_utf8(out, c);
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace ornifex_cms::text
