/*
 * Reads the embedded ICC profile and sample bit depth of an encoded image, and pulls a profile's
 * description out of its tag table. read_path and read_bytes settle on a format and hand the bytes
 * to readout_as. For a path the extension is tried first, then the content; an AVIF brand gives an
 * empty readout at once. description finds the first "desc" entry and decodes either an ASCII
 * "desc" tag or a UTF-16BE "mluc" record.
 */
#include "ops/icc.h"

#include <cstring>

#include "base/utf8.h"
#include "base/utf8_lossy.h"
#include "ops/codec.h"

namespace ops::icc {
namespace {

using codec::Format;

// No header gives an empty readout; a profile shorter than kMinProfileBytes is dropped while the
// bit depth is kept.
ColorReadout from_header(const std::optional<codec::Header>& h) {
  ColorReadout r;
  if (!h) return r;
  r.bit_depth = h->bits;
  if (h->icc.size() >= kMinProfileBytes) r.profile = h->icc;
  return r;
}

// PNG, JPEG and WebP answer from their header readers. GIF, BMP and ICO are decoded in full only
// to learn the bit depth, so they never yield a profile. Every other format, Unknown included,
// gives an empty readout.
ColorReadout readout_as(Format f, std::span<const uint8_t> data) {
  switch (f) {
    case Format::Png: return from_header(codec::read_png_header(data));
    case Format::Jpeg: return from_header(codec::read_jpeg_header(data));
    case Format::WebP: return from_header(codec::read_webp_header(data));
    case Format::Gif:
    case Format::Bmp:
    case Format::Ico: {
      codec::DecodeResult d = codec::decode_as(f, data);
      ColorReadout r;
      if (d.ok()) r.bit_depth = d.samples.bits;
      return r;
    }
    default: return {};
  }
}

// Lowercases ASCII only, so "JPG" and "Jpeg" match; a missing or unknown extension gives Unknown,
// and read_path then falls back to the content.
Format format_for_extension(const std::optional<std::string>& ext) {
  if (!ext) return Format::Unknown;
  std::string e = *ext;
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (e == "png") return Format::Png;
  if (e == "jpg" || e == "jpeg") return Format::Jpeg;
  if (e == "gif") return Format::Gif;
  if (e == "webp") return Format::WebP;
  if (e == "bmp") return Format::Bmp;
  if (e == "ico") return Format::Ico;
  return Format::Unknown;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

ColorReadout read_bytes(std::span<const uint8_t> bytes) {
  if (codec::is_avif_brand(bytes)) return {};
  return readout_as(codec::guess_format(bytes), bytes);
}

ColorReadout read_path(const std::string& path) {
  std::vector<uint8_t> data;
  std::string reason;
  if (!codec::read_whole_file(path, data, reason)) return {};
  if (codec::is_avif_brand(data)) return read_bytes(data);
  Format f = format_for_extension(codec::path_extension(path));
  if (f == Format::Unknown) f = codec::guess_format(data);
  return readout_as(f, data);
}

std::optional<std::string> description(std::span<const uint8_t> p) {
  if (p.size() < kMinProfileBytes) return std::nullopt;
  const uint32_t count = be32(p.data() + 128);
  if (count == 0) return std::nullopt;
  // The scan stops at 200 entries or at the last whole 12-byte entry in the buffer: a 1000-byte
  // profile holds at most (1000 - 132) / 12 = 72.
  const size_t max_entries = std::min<size_t>(std::min<uint32_t>(count, 200), (p.size() - 132) / 12);
  for (size_t i = 0; i < max_entries; ++i) {
    const uint8_t* e = p.data() + 132 + i * 12;
    // Only the first "desc" entry counts: one that fails any check below ends the search with none
    // instead of trying later entries. Offset and size are both 32-bit, so their 64-bit sum cannot
    // wrap.
    if (std::memcmp(e, "desc", 4) != 0) continue;
    const uint64_t off = be32(e + 4), size = be32(e + 8);
    if (off + size > p.size() || size < 4) return std::nullopt;
    const uint8_t* tag = p.data() + off;
    std::string text;
    if (std::memcmp(tag, "desc", 4) == 0) {
      if (size < 12) return std::nullopt;
      // The text follows its count at byte 12 and ends at the first NUL or at the count, whichever
      // comes first.
      const uint64_t n = be32(tag + 8);
      if (size < n + 12) return std::nullopt;
      const uint8_t* s = tag + 12;
      size_t len = 0;
      while (len < n && s[len] != 0) ++len;
      text = quiba::utf8_lossy(std::string_view(reinterpret_cast<const char*>(s), len));
    } else if (std::memcmp(tag, "mluc", 4) == 0) {
      if (size < 28) return std::nullopt;
      // Only the first record is read: its length is at byte 20, and its offset from the tag start
      // is at byte 24.
      const uint64_t len = be32(tag + 20), roff = be32(tag + 24);
      if (roff + len > size) return std::nullopt;
      // UTF-16BE code units, unpaired surrogates replaced.
      const uint8_t* s = tag + roff;
      const size_t units = size_t(len / 2);
      for (size_t k = 0; k < units; ++k) {
        uint32_t cu = (uint32_t(s[2 * k]) << 8) | s[2 * k + 1];
        uint32_t cp = cu;
        // A high surrogate joins a following low one: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. A high surrogate at the end, or a lone low one, becomes U+FFFD.
        if (cu >= 0xD800 && cu <= 0xDBFF && k + 1 < units) {
          const uint32_t lo = (uint32_t(s[2 * k + 2]) << 8) | s[2 * k + 3];
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            cp = 0x10000 + ((cu - 0xD800) << 10) + (lo - 0xDC00);
            ++k;
          } else {
            cp = 0xFFFD;
          }
        } else if (cu >= 0xD800 && cu <= 0xDFFF) {
          cp = 0xFFFD;
        }
        if (cp < 0x80) {
          text += char(cp);
        } else if (cp < 0x800) {
          text += char(0xC0 | (cp >> 6));
          text += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          text += char(0xE0 | (cp >> 12));
          text += char(0x80 | ((cp >> 6) & 0x3F));
          text += char(0x80 | (cp & 0x3F));
        } else {
          text += char(0xF0 | (cp >> 18));
          text += char(0x80 | ((cp >> 12) & 0x3F));
          text += char(0x80 | ((cp >> 6) & 0x3F));
          text += char(0x80 | (cp & 0x3F));
        }
      }
      while (!text.empty() && text.back() == '\0') text.pop_back();
    } else {
      return std::nullopt;
    }
    std::string trimmed(quiba::trim_white(text));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
  }
  return std::nullopt;
}

}  // namespace ops::icc
