/*
 * Reads an image's ICC colour profile and bit depth, pulls the description text out of a profile,
 * and embeds a profile into PNG, JPEG and WebP files. AVIF data is read through `icc_avif`. Other
 * data goes through the codec header reader, with the format taken from a path's extension first
 * and guessed from the content otherwise. A profile shorter than `kMinProfileBytes` is dropped, so
 * callers see either a usable profile or none. Each `inject_*` function returns the input
 * unchanged when it is not the expected container or the profile cannot fit. Otherwise it rebuilds
 * the file with earlier profile data removed and the new profile placed near the start.
 */
#include "ops/meta/icc.h"

#include <zlib.h>

#include <cstring>

#include "base/bytes.h"
#include "base/containers.h"
#include "base/utf8.h"
#include "base/utf8_lossy.h"
#include "ops/codecs/codec.h"
#include "ops/meta/icc_avif.h"
#include "ops/meta/save_mapper.h"

namespace ops::icc {
namespace {

using codec::Format;

// A missing header gives an empty readout. The bit depth is kept even when the profile is too
// short to keep.
ColorReadout from_header(const std::optional<codec::Header>& h) {
  ColorReadout r;
  if (!h) return r;
  r.bit_depth = h->bits;
  if (h->icc.size() >= kMinProfileBytes) r.profile = h->icc;
  return r;
}

ColorReadout readout_as(Format f, std::span<const uint8_t> data) { return from_header(codec::read_header_as(f, data)); }

// ASCII letters are lowercased so "JPG" and "Jpeg" match. Any other extension gives Unknown, which
// makes `read_path_bytes` fall back to guessing from the content.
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

}  // namespace

ColorReadout read_bytes(std::span<const uint8_t> bytes) {
  if (codec::is_avif_brand(bytes)) {
    ColorReadout r;
    std::optional<std::vector<uint8_t>> p = icc_avif::read(bytes);
    if (p && p->size() >= kMinProfileBytes) r.profile = std::move(*p);
    return r;
  }
  return readout_as(codec::guess_format(bytes), bytes);
}

ColorReadout read_path(const std::string& path) {
  std::vector<uint8_t> data;
  std::string reason;
  // An unreadable file gives an empty readout, and the reason is discarded.
  if (!codec::read_whole_file(path, data, reason)) return {};
  return read_path_bytes(path, data);
}

ColorReadout read_path_bytes(const std::string& path, std::span<const uint8_t> data) {
  // AVIF is checked before the extension, so an AVIF file named ".png" still goes through the AVIF
  // reader.
  if (codec::is_avif_brand(data)) return read_bytes(data);
  Format f = format_for_extension(codec::path_extension(path));
  if (f == Format::Unknown) f = codec::guess_format(data);
  return readout_as(f, data);
}

// Only the first "desc" entry in the tag table counts. Its data may be a "desc" tag (ASCII) or an
// "mluc" tag (only the first record is read). Bad bounds, an unknown tag type, or text that is
// blank after trimming all give nullopt.
std::optional<std::string> description(std::span<const uint8_t> p) {
  if (p.size() < kMinProfileBytes) return std::nullopt;
  const quiba::ByteView v(p);
  // Every field below is read inside a length checked just before.
  const auto be32 = [&v](uint64_t at) { return *v.be32(at); };
  const uint32_t count = be32(128);
  if (count == 0) return std::nullopt;
  // Entries are 12 bytes from offset 132, capped at 200 and at what fits. For example, a count of
  // 5000 in a 400-byte profile gives min(200, (400 - 132) / 12) = 22 entries.
  const size_t max_entries = std::min<size_t>(std::min<uint32_t>(count, 200), (p.size() - 132) / 12);
  for (size_t i = 0; i < max_entries; ++i) {
    const size_t e = 132 + i * 12;
    if (!v.starts_with(e, "desc")) continue;
    const uint64_t off = be32(e + 4), size = be32(e + 8);
    // The offset and size are held in 64 bits, so adding two 32-bit values cannot wrap.
    if (off + size > p.size() || size < 4) return std::nullopt;
    const uint8_t* tag = p.data() + off;
    std::string text;
    if (std::memcmp(tag, "desc", 4) == 0) {
      if (size < 12) return std::nullopt;
      const uint64_t n = be32(off + 8);
      // The declared ASCII count must fit after the 12-byte header. The text ends at the first NUL
      // or after n bytes.
      if (size < n + 12) return std::nullopt;
      const uint8_t* s = tag + 12;
      size_t len = 0;
      while (len < n && s[len] != 0) ++len;
      text = quiba::utf8_lossy(std::string_view(reinterpret_cast<const char*>(s), len));
    } else if (std::memcmp(tag, "mluc", 4) == 0) {
      if (size < 28) return std::nullopt;
      // The first record's byte length is at tag offset 20 and its string offset at 24, both
      // relative to the tag start.
      const uint64_t len = be32(off + 20), roff = be32(off + 24);
      if (roff + len > size) return std::nullopt;
      // UTF-16BE code units, unpaired surrogates replaced.
      const uint8_t* s = tag + roff;
      // An odd trailing byte is ignored.
      const size_t units = size_t(len / 2);
      for (size_t k = 0; k < units; ++k) {
        uint32_t cu = (uint32_t(s[2 * k]) << 8) | s[2 * k + 1];
        uint32_t cp = cu;
        if (cu >= 0xD800 && cu <= 0xDBFF && k + 1 < units) {
          const uint32_t lo = (uint32_t(s[2 * k + 2]) << 8) | s[2 * k + 3];
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cu - 0xD800) << 10) + (lo - 0xDC00);
            ++k;
          } else {
            cp = 0xFFFD;
          }
        } else if (cu >= 0xD800 && cu <= 0xDFFF) {
          cp = 0xFFFD;
        }
        // The code point is encoded as UTF-8 by hand. For example, 0xE9 becomes C3 A9.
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


// ---- embedding ----

using Out = std::vector<uint8_t>;

// 33 is the 8-byte signature plus the whole IHDR chunk (4 length + 4 type + 13 data + 4 CRC). The
// new iCCP chunk goes directly after it.
Out inject_png(std::span<const uint8_t> png, std::span<const uint8_t> profile) {
  static constexpr uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Out same(png.begin(), png.end());
  if (png.size() <= 32 || std::memcmp(png.data(), kSig, 8) != 0 || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
    return same;
  uLongf cap = compressBound(uLong(profile.size()));
  Out z(cap);
  if (compress2(z.data(), &cap, profile.data(), uLong(profile.size()), 6) != Z_OK) return same;
  z.resize(cap);
  Out data;
  // The iCCP payload is the name "ICC Profile", a NUL separator, compression method 0, then the
  // zlib stream.
  const char* name = "ICC Profile";
  data.insert(data.end(), name, name + 11);
  data.push_back(0);
  data.push_back(0);
  data.insert(data.end(), z.begin(), z.end());
  // A PNG chunk length must fit in 31 bits.
  if (data.size() > 0x7FFFFFFFu) return same;
  Out out(png.begin(), png.begin() + 33);
  const Out chunk = save_mapper::png_chunk("iCCP", data);
  out.insert(out.end(), chunk.begin(), chunk.end());
  // Whole chunks after IHDR but earlier colour profiles; a damaged tail is
  // copied as it is.
  size_t next = 33;
  // `next` tracks the end of the last parsed chunk, clamped to the file size. Old sRGB chunks are
  // dropped with old iCCP chunks because the two should not appear together.
  quiba::containers::for_each_png_chunk(
      png,
      [&](const quiba::containers::PngChunk& c) {
        next = std::min(c.end, png.size());
        if (!c.is("iCCP") && !c.is("sRGB")) out.insert(out.end(), png.begin() + ptrdiff_t(c.offset), png.begin() + ptrdiff_t(next));
        return true;
      },
      33);
  out.insert(out.end(), png.begin() + ptrdiff_t(next), png.end());
  return out;
}

Out inject_jpeg(std::span<const uint8_t> jpeg, std::span<const uint8_t> profile) {
  Out same(jpeg.begin(), jpeg.end());
  if (jpeg.size() <= 3 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return same;
  // Pieces are counted by rounding up. For example, a profile of 2 * kJpegPieceBytes + 1 bytes
  // gives 3 pieces.
  const size_t pieces = (profile.size() + kJpegPieceBytes - 1) / kJpegPieceBytes;
  // The sequence number and the piece count are each one byte.
  if (pieces >= 256) return same;
  Out out = {0xFF, 0xD8};
  // The leading application segments but earlier profile pieces; from a
  // damaged segment on, the rest is copied unchanged after the new pieces.
  const size_t p = quiba::containers::for_each_leading_app_segment(jpeg, false, [&](const quiba::containers::JpegSegment& s) {
    // A segment is an old profile piece only when it is APP2 and starts with "ICC_PROFILE" plus
    // its NUL.
    const bool icc = s.marker == 0xE2 && s.payload.starts_with(0, std::string_view("ICC_PROFILE\0", 12));
    if (!icc) out.insert(out.end(), jpeg.begin() + ptrdiff_t(s.offset), jpeg.begin() + ptrdiff_t(s.end));
  }).end;
  for (size_t i = 0; i < pieces; ++i) {
    const size_t off = i * kJpegPieceBytes;
    const size_t n = std::min(kJpegPieceBytes, profile.size() - off);
    // 16 is 2 length bytes, 12 identifier bytes and 2 bytes for sequence and count. The segment
    // length excludes the marker.
    const size_t len = n + 16;
    out.insert(out.end(), {0xFF, 0xE2, uint8_t(len >> 8), uint8_t(len)});
    const char* id = "ICC_PROFILE";
    out.insert(out.end(), id, id + 12);  // with its zero byte
    out.push_back(uint8_t(i + 1));
    out.push_back(uint8_t(pieces));
    out.insert(out.end(), profile.begin() + ptrdiff_t(off), profile.begin() + ptrdiff_t(off + n));
  }
  // `p` is where the walk over leading application segments stopped.
  out.insert(out.end(), jpeg.begin() + ptrdiff_t(p), jpeg.end());
  return out;
}

Out inject_webp(std::span<const uint8_t> webp, std::span<const uint8_t> profile, uint32_t width, uint32_t height,
                bool translucent) {
  Out same(webp.begin(), webp.end());
  // The size limit keeps the ICCP chunk size and the RIFF size within 32 bits.
  if (webp.size() < 20 || std::memcmp(webp.data(), "RIFF", 4) != 0 || std::memcmp(webp.data() + 8, "WEBP", 4) != 0 ||
      profile.size() > 0x7FFFFFF0u)
    return same;
  auto le32put = [](Out& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(uint8_t(v >> (8 * i)));
  };
  Out iccp = {'I', 'C', 'C', 'P'};
  le32put(iccp, uint32_t(profile.size()));
  iccp.insert(iccp.end(), profile.begin(), profile.end());
  // RIFF chunks are padded to an even length.
  if (profile.size() & 1) iccp.push_back(0);
  std::vector<quiba::containers::RiffSpan> kept;
  // Chunks are walked from offset 12, past the RIFF header. Every ICCP chunk is dropped.
  for (const auto& c : quiba::containers::riff_chunk_spans(webp, 12))
    if (std::memcmp(webp.data() + c.start, "ICCP", 4) != 0) kept.push_back(c);
  Out out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  size_t from = 0;
  // An existing VP8X chunk must be first and hold at least 8 header bytes plus 10 payload bytes.
  if (!kept.empty() && std::memcmp(webp.data() + kept[0].start, "VP8X", 4) == 0 && kept[0].end - kept[0].start >= 18) {
    // A VP8X chunk whose size runs past the file would hold the profile
    // chunk inside itself, where no reader looks.
    const size_t declared = *quiba::ByteView(webp).le32(kept[0].start + 4);
    if (kept[0].start + 8 + declared > webp.size()) return same;
    out.insert(out.end(), webp.begin() + ptrdiff_t(kept[0].start), webp.begin() + ptrdiff_t(kept[0].end));
    // Offset 20 is the VP8X flags byte (12 RIFF header bytes + 8 chunk header bytes), and 0x20
    // marks an ICC profile.
    out[20] |= 0x20;
    from = 1;
  } else {
    // A new VP8X chunk sets the ICC flag, plus 0x10 for alpha. Its canvas width and height are
    // stored minus one as 24-bit little-endian values.
    out.insert(out.end(), {'V', 'P', '8', 'X', 10, 0, 0, 0, uint8_t(translucent ? 0x30 : 0x20), 0, 0, 0});
    for (uint32_t v : {width - 1, height - 1})
      for (int i = 0; i < 3; ++i) out.push_back(uint8_t(v >> (8 * i)));
  }
  out.insert(out.end(), iccp.begin(), iccp.end());
  // The ICCP chunk comes straight after VP8X, and the other chunks follow in their original order.
  for (size_t i = from; i < kept.size(); ++i)
    out.insert(out.end(), webp.begin() + ptrdiff_t(kept[i].start), webp.begin() + ptrdiff_t(kept[i].end));
  // The RIFF size counts everything after the "RIFF" tag and the size field.
  const uint32_t riff = uint32_t(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + size_t(i)] = uint8_t(riff >> (8 * i));
  return out;
}

}  // namespace ops::icc
