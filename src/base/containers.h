#pragma once
// Walkers over the container layouts image files use: PNG chunks, JPEG
// segments, ISO-BMFF boxes, RIFF chunks and TIFF directories. Each visits the
// pieces in file order through a callback that answers whether to go on, and
// reports how the walk ended; every piece handed out lies inside the input.
// The readers, injectors and editors of metadata all walk through these.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace quiba::containers {

// How a walk ended.
enum class WalkEnd {
  Done,       // the callback stopped it
  End,        // the data ended exactly after the last piece
  Truncated,  // a piece's header or data runs past the end (or stray bytes follow)
  Invalid,    // a piece's header is malformed
};

// ---- PNG: 4-byte big-endian length, type, data, CRC (never checked) ----

struct PngChunk {
  std::string_view type;  // 4 characters
  ByteView data;
  size_t offset = 0;  // of the length field
  size_t end = 0;     // just past the CRC
  bool is(std::string_view t) const { return type == t; }
};

inline constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// From `start` (by default 8, just after the signature, which is not
// checked). A chunk whose data fits but whose CRC is cut off is still
// visited; the walk then ends Truncated.
template <typename F>
WalkEnd for_each_png_chunk(ByteView file, F&& f, size_t start = 8) {
  size_t pos = start;
  while (pos < file.size()) {
    const auto len = file.be32(pos);
    if (!len || !file.has(pos + 8, *len)) return WalkEnd::Truncated;
    PngChunk c;
    c.type = std::string_view(reinterpret_cast<const char*>(file.data() + pos + 4), 4);
    c.data = *file.sub(pos + 8, *len);
    c.offset = pos;
    c.end = pos + 12 + size_t(*len);
    if (!f(c)) return WalkEnd::Done;
    if (c.end > file.size()) return WalkEnd::Truncated;
    pos = c.end;
  }
  return WalkEnd::End;
}

// ---- JPEG: segments between SOI and the first SOS or EOI ----

struct JpegSegment {
  uint8_t marker = 0;  // the byte after 0xFF
  ByteView payload;    // after the two length bytes; empty for stand-alone markers
  size_t offset = 0;   // of the 0xFF (after any fill bytes)
  size_t end = 0;      // just past the segment
};

// From offset 2. Fill bytes (0xFF runs) before a marker are skipped;
// stand-alone markers (RSTn, TEM, a repeated SOI) are visited with an empty
// payload. SOS and EOI are visited (SOS with its header) and end the walk as
// Done-like End: what follows is entropy-coded data.
template <typename F>
WalkEnd for_each_jpeg_segment(ByteView file, F&& f) {
  size_t p = 2;
  for (;;) {
    if (p >= file.size()) return WalkEnd::Truncated;
    if (file[p] != 0xFF) return WalkEnd::Invalid;
    size_t start = p;
    while (p < file.size() && file[p] == 0xFF) start = p++;
    if (p >= file.size()) return WalkEnd::Truncated;
    JpegSegment s;
    s.marker = file[p++];
    s.offset = start;
    if (s.marker == 0xD8 || (s.marker >= 0xD0 && s.marker <= 0xD7) || s.marker == 0x01) {
      s.end = p;
      if (!f(s)) return WalkEnd::Done;
      continue;
    }
    if (s.marker == 0xD9) {
      s.end = p;
      return f(s) ? WalkEnd::End : WalkEnd::Done;
    }
    const auto len = file.be16(p);
    if (!len) return WalkEnd::Truncated;
    if (*len < 2) return WalkEnd::Invalid;
    if (!file.has(p, *len)) return WalkEnd::Truncated;
    s.payload = *file.sub(p + 2, *len - 2u);
    s.end = p + *len;
    if (!f(s)) return WalkEnd::Done;
    if (s.marker == 0xDA) return WalkEnd::End;
    p = s.end;
  }
}

// The application segments (APP0 to APP15, and COM ones when
// `with_comments`) that directly follow SOI, each visited whole and in
// order. The walk stops at any other marker, or at a segment whose length is
// too short or runs past the end (damaged); `end` is where it stopped, so an
// editor copies from there on unchanged.
struct LeadingSegments {
  size_t end = 2;
  bool damaged = false;
};

template <typename F>
LeadingSegments for_each_leading_app_segment(ByteView file, bool with_comments, F&& f) {
  LeadingSegments r;
  size_t p = 2;
  while (file.has(p, 4) && file[p] == 0xFF) {
    const uint8_t m = file[p + 1];
    if (!((m >= 0xE0 && m <= 0xEF) || (with_comments && m == 0xFE))) break;
    const size_t len = *file.be16(p + 2);
    if (len < 2 || len > file.size() - p - 2) {
      r.damaged = true;
      break;
    }
    JpegSegment s;
    s.marker = m;
    s.payload = *file.sub(p + 4, len - 2);
    s.offset = p;
    s.end = p + 2 + len;
    f(s);
    p = s.end;
  }
  r.end = p;
  return r;
}

// ---- ISO-BMFF boxes: 32-bit size (1: 64-bit size follows, 0: to the end) ----

struct Box {
  std::string_view type;  // 4 characters
  ByteView payload;       // after the header
  size_t offset = 0;      // within the walked view
  size_t header = 8;      // 8 or 16
  size_t end = 0;
  bool is(std::string_view t) const { return type == t; }
};

template <typename F>
WalkEnd for_each_box(ByteView d, F&& f) {
  size_t p = 0;
  while (p < d.size()) {
    auto size = d.be32(p);
    if (!size || !d.has(p, 8)) return WalkEnd::Truncated;
    uint64_t total = *size;
    size_t header = 8;
    if (total == 1) {
      const auto large = d.be64(p + 8);
      if (!large) return WalkEnd::Truncated;
      total = *large;
      header = 16;
    } else if (total == 0) {
      total = d.size() - p;
    }
    if (total < header) return WalkEnd::Invalid;
    if (!d.has(p, total)) return WalkEnd::Truncated;
    Box b;
    b.type = std::string_view(reinterpret_cast<const char*>(d.data() + p + 4), 4);
    b.payload = *d.sub(p + header, total - header);
    b.offset = p;
    b.header = header;
    b.end = p + size_t(total);
    if (!f(b)) return WalkEnd::Done;
    p = b.end;
  }
  return WalkEnd::End;
}

// ---- RIFF chunks: fourcc, 32-bit little-endian size, data, pad to even ----

struct RiffChunk {
  std::string_view fourcc;
  ByteView data;
  size_t offset = 0;  // within the walked view
  size_t end = 0;     // past the pad byte (may exceed the view by the pad)
  bool is(std::string_view t) const { return fourcc == t; }
};

// Over the chunks of a RIFF body (for WebP: from offset 12 of the file).
template <typename F>
WalkEnd for_each_riff_chunk(ByteView body, F&& f, size_t start = 0) {
  size_t p = start;
  while (p < body.size()) {
    const auto len = body.le32(p + 4);
    if (!len || !body.has(p + 8, *len)) return WalkEnd::Truncated;
    RiffChunk c;
    c.fourcc = std::string_view(reinterpret_cast<const char*>(body.data() + p), 4);
    c.data = *body.sub(p + 8, *len);
    c.offset = p;
    c.end = p + 8 + size_t(*len) + (*len & 1);
    if (!f(c)) return WalkEnd::Done;
    if (c.end > body.size()) return c.end == body.size() + 1 ? WalkEnd::End : WalkEnd::Truncated;
    p = c.end;
  }
  return WalkEnd::End;
}

// The chunks of a RIFF body as an editor copies them: header start and end
// (past the pad byte), a chunk running past the end cut at it, stray bytes
// shorter than a header left out.
struct RiffSpan {
  size_t start = 0, end = 0;
};
inline std::vector<RiffSpan> riff_chunk_spans(ByteView body, size_t start = 0) {
  std::vector<RiffSpan> out;
  size_t p = start;
  while (body.has(p, 8)) {
    const uint64_t size = *body.le32(p + 4);
    const uint64_t end = std::min<uint64_t>(uint64_t(p) + 8 + size + (size & 1), body.size());
    out.push_back({p, size_t(end)});
    p = size_t(end);
  }
  return out;
}

// ---- TIFF directories ----

struct TiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  size_t offset = 0;  // of the entry; its value or value offset is at offset + 8
};

class Tiff {
 public:
  // Nothing unless the block starts with "II" or "MM" and 42.
  static std::optional<Tiff> open(ByteView block) {
    bool big;
    if (block.starts_with(0, "MM")) big = true;
    else if (block.starts_with(0, "II")) big = false;
    else return std::nullopt;
    const auto magic = block.uint(2, 2, big);
    if (!magic || *magic != 42 || !block.has(4, 4)) return std::nullopt;
    return Tiff(block, big);
  }

  ByteView bytes() const { return b_; }
  bool big_endian() const { return big_; }
  std::optional<uint16_t> u16(uint64_t o) const {
    auto v = b_.uint(o, 2, big_);
    return v ? std::optional<uint16_t>(uint16_t(*v)) : std::nullopt;
  }
  std::optional<uint32_t> u32(uint64_t o) const {
    auto v = b_.uint(o, 4, big_);
    return v ? std::optional<uint32_t>(uint32_t(*v)) : std::nullopt;
  }
  uint32_t first_directory() const { return *u32(4); }

  // The entries of the directory at `offset` in order; false when its count
  // or entries do not fit.
  template <typename F>
  bool for_each_entry(uint32_t offset, F&& f) const {
    const auto n = u16(offset);
    if (!n || !b_.has(uint64_t(offset) + 2, uint64_t(*n) * 12)) return false;
    for (uint32_t i = 0; i < *n; ++i) {
      const size_t e = size_t(offset) + 2 + size_t(i) * 12;
      TiffEntry t{*u16(e), *u16(e + 2), *u32(e + 4), e};
      if (!f(t)) break;
    }
    return true;
  }
  // The offset of the directory after the one at `offset` (0: none);
  // nothing when the link does not fit.
  std::optional<uint32_t> next_directory(uint32_t offset) const {
    const auto n = u16(offset);
    if (!n) return std::nullopt;
    return u32(uint64_t(offset) + 2 + uint64_t(*n) * 12);
  }

 private:
  Tiff(ByteView b, bool big) : b_(b), big_(big) {}
  ByteView b_;
  bool big_ = false;
};

}  // namespace quiba::containers
