/*
 * Builds EXIF and XMP metadata for a saved image and splices it into PNG, JPEG, WebP or HEIF
 * bytes. stamp gathers tags into a TagSet: pixel size, orientation, a default Software entry, and
 * entries that map_exif_tag derives from the metadata's "exif" object. tiff_block serialises the
 * set into a little-endian TIFF block, and write_exif passes that block to a per-container writer,
 * which drops EXIF the file already holds and adds the new block. stamp then builds an XMP packet
 * from the other top-level metadata keys and inserts it with the container's insert_xmp_*
 * function. The writers take the file by reference and replace it only on success, so an early
 * return leaves the bytes unchanged.
 */
#include "ops/meta/save_mapper.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "base/containers.h"
#include "base/saturate.h"
#include "ops/meta/icc_avif.h"

namespace ops::save_mapper {
namespace {

using Bytes = std::vector<uint8_t>;

// put16le, put32le and put32be append to the end of the buffer; set32le overwrites four bytes in
// place, so b must already hold at + 4 bytes.
void put16le(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32le(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put32be(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void set32le(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// Fields at offsets the callers have checked to lie inside.
uint32_t le32(const Bytes& f, size_t at) { return *quiba::ByteView(f).le32(at); }
// A buffer too short for the n bytes gives false rather than a read past its end.
bool at(const Bytes& b, size_t off, const char* s, size_t n) {
  return b.size() >= off + n && std::memcmp(b.data() + off, s, n) == 0;
}

constexpr uint8_t kPngSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Tag numbers.
constexpr uint16_t kExifIfdPointer = 34665, kGpsIfdPointer = 34853;
constexpr uint16_t kOrientation = 274, kSoftware = 305, kPixelX = 40962, kPixelY = 40963;

}  // namespace

// Tags in the list go to the EXIF sub-directory, any other tag below 32 goes to GPS, and the rest
// go to the main directory: 305 goes to Main, 3 to Gps and 40962 to Exif. tiff_block treats
// int(Ifd) values 0, 1 and 2 as the main, EXIF and GPS directories.
Ifd ifd_of(uint16_t tag) {
  switch (tag) {
    case 33434: case 33437: case 34855: case 36864: case 36867: case 36868: case 37386:
    case 40962: case 40963: case 41989: case 42035: case 42036:
      return Ifd::Exif;
    default:
      return tag < 32 ? Ifd::Gps : Ifd::Main;
  }
}

// TIFF type 2 (ASCII). The count includes the terminating NUL, so "abc" gives count 4.
Tag ascii_tag(uint16_t tag, std::string_view text) {
  Tag t{tag, 2, 0, {}};
  t.value.assign(text.begin(), text.end());
  t.value.push_back(0);
  t.count = uint32_t(t.value.size());
  return t;
}
// TIFF type 3 (SHORT), one value in two little-endian bytes.
Tag short_tag(uint16_t tag, uint16_t v) {
  Tag t{tag, 3, 1, {}};
  put16le(t.value, v);
  return t;
}
// TIFF type 4 (LONG), one value in four little-endian bytes.
Tag long_tag(uint16_t tag, uint32_t v) {
  Tag t{tag, 4, 1, {}};
  put32le(t.value, v);
  return t;
}
// TIFF type 1 (BYTE), one value.
Tag byte_tag(uint16_t tag, uint8_t v) { return Tag{tag, 1, 1, {v}}; }
// The unsigned rational closest to x whose terms fit in 32 bits, preferring
// the simplest fraction that reads back as the same double: 1/4000 stays
// 1/4000 and 3.99 becomes 399/100. x is positive and finite.
std::pair<uint32_t, uint32_t> nearest_rational(double x) {
  constexpr uint64_t kMax = 0xFFFFFFFFu;
  // Any value of 2^32 − 1 or more saturates to 4294967295/1.
  if (x >= double(kMax)) return {uint32_t(kMax), 1};
  // x exactly as num / den, den a power of two.
  int exp = 0;
  // frexp gives f in [0.5, 1) with x = f·2^exp, so the 53-bit integer f·2^53 over 2^(53−exp)
  // equals x exactly. Because x < 2^32 here, exp is at most 32 and shift is at least 21.
  const double f = std::frexp(x, &exp);
  const int shift = 53 - exp;
  if (shift > 120) return {0, 1};  // below 2^-67: nothing in 32 bits is closer than 0
  using U = unsigned __int128;
  U num = U(quiba::sat_cast<uint64_t>(std::ldexp(f, 53)));
  U den = U(1) << shift;
  // Continued fraction convergents h/k of num/den.
  U h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  uint64_t best_h = 0, best_k = 1;
  // Euclid's algorithm on num/den: a is the next partial quotient, and h2/k2 is the next
  // convergent built from the two before it. The seeds h1 = 1, k1 = 0 make the first convergent
  // a0/1.
  while (den != 0) {
    const U a = num / den;
    const U rest = num - a * den;
    const U h2 = a * h1 + h0, k2 = a * k1 + k0;
    // The next convergent needs more than 32 bits, so the search ends here after trying the
    // semiconvergent (step·h1 + h0)/(step·k1 + k0) with step ≤ a.
    if (h2 > kMax || k2 > kMax) {
      // The largest step towards the next convergent that still fits; it may
      // be closer than the last convergent.
      const U step_h = h1 == 0 ? a : (U(kMax) - h0) / h1;
      const U step_k = k1 == 0 ? a : (U(kMax) - k0) / k1;
      const U step = std::min({a, step_h, step_k});
      if (step > 0) {
        const uint64_t sh = uint64_t(step * h1 + h0), sk = uint64_t(step * k1 + k0);
        const long double lx = x;
        if (std::fabs((long double)sh / (long double)sk - lx) <
            std::fabs((long double)best_h / (long double)best_k - lx)) {
          best_h = sh;
          best_k = sk;
        }
      }
      break;
    }
    h0 = h1, h1 = h2, k0 = k1, k1 = k2;
    // Each convergent that fits becomes the current answer.
    best_h = uint64_t(h1), best_k = uint64_t(k1);
    // The loop stops at the first convergent that reads back as x. For 3.99 the convergents are
    // 3/1, 4/1 and then 399/100, and 399/100 equals 3.99 as a double.
    if (double(best_h) / double(best_k) == x) break;
    num = den;
    den = rest;
  }
  return {uint32_t(best_h), uint32_t(best_k)};
}

// x as an unsigned rational: x/d when x × d is a whole number (so 0.004 is
// written 40/10,000 as always), otherwise the nearest rational with 32-bit
// terms, since x/d would round the value (1/4000 is not 2.5/10,000).
std::pair<uint32_t, uint32_t> exif_rational(double x, uint32_t d) {
  // Zero also lands here and gives 0/d.
  if (!(x > 0)) return {0, d};  // negative and NaN
  const double n = x * double(d);
  // With x = 0.004 and d = 10000, n is 40 and the result is 40/10000. With x = 0.00025, n is 2.5,
  // so nearest_rational gives 1/4000. An infinite x makes n infinite and falls through to the
  // saturating branch.
  if (n == std::round(n) || std::isinf(x)) {
    // A numerator that would not fit in 32 bits saturates: 5e9 with d = 10 gives 4294967295/10.
    if (n >= 4294967295.0) return {4294967295u, d};
    return {quiba::sat_cast<uint32_t>(n), d};  // exact: n is integral and in range
  }
  return nearest_rational(x);
}

// TIFF type 5 (RATIONAL), one numerator/denominator pair of little-endian 32-bit words per value.
// [51, 30, 0] with d = 10000 becomes 510000/10000, 300000/10000, 0/10000.
Tag rational_tag(uint16_t tag, std::span<const double> values, uint32_t d) {
  Tag t{tag, 5, uint32_t(values.size()), {}};
  for (double x : values) {
    const auto [num, den] = exif_rational(x, d);
    put32le(t.value, num);
    put32le(t.value, den);
  }
  return t;
}

// The output starts with an "II" little-endian header whose first directory is at offset 8. The
// main directory comes next, then the EXIF directory, then the GPS directory, each followed by its
// out-of-line values. All offsets count from the first byte of the block. Pointer tags are written
// as 0 and patched once the offset of their sub-directory is known.
std::vector<uint8_t> TagSet::tiff_block() const {
  std::vector<const Tag*> dirs[3];
  for (const auto& [num, t] : tags_) dirs[int(ifd_of(num))].push_back(&t);
  const bool has_exif = !dirs[1].empty(), has_gps = !dirs[2].empty();
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  size_t exif_ptr_at = 0, gps_ptr_at = 0;

  auto write_dir = [&](const std::vector<const Tag*>& in, bool main) {
    // The main directory also holds the pointers, in tag order.
    std::vector<Tag> extra;
    if (main && has_exif) extra.push_back(long_tag(kExifIfdPointer, 0));
    if (main && has_gps) extra.push_back(long_tag(kGpsIfdPointer, 0));
    std::vector<const Tag*> all = in;
    for (const Tag& e : extra) all.push_back(&e);
    // Entries are sorted ascending by tag number, as TIFF directories expect, so the two pointer
    // tags sit in order among the main tags.
    std::sort(all.begin(), all.end(), [](const Tag* a, const Tag* b) { return a->tag < b->tag; });
    const size_t start = out.size();
    const size_t n = all.size();
    // Values too long for an entry go after the directory: a 2-byte count, 12 bytes per entry,
    // then the 4-byte next-directory offset. A main directory of 5 entries at offset 8 puts its
    // data at 74.
    size_t data_at = start + 2 + n * 12 + 4;
    Bytes data;
    put16le(out, uint16_t(n));
    for (const Tag* t : all) {
      put16le(out, t->tag);
      put16le(out, t->type);
      put32le(out, t->count);
      // Values of up to four bytes sit in the entry itself, padded with zeros. The pointer tags
      // are LONG, so their slot is recorded here for patching.
      if (t->value.size() <= 4) {
        if (t->tag == kExifIfdPointer) exif_ptr_at = out.size();
        if (t->tag == kGpsIfdPointer) gps_ptr_at = out.size();
        Bytes v = t->value;
        v.resize(4, 0);
        out.insert(out.end(), v.begin(), v.end());
      } else {
        put32le(out, uint32_t(data_at + data.size()));
        data.insert(data.end(), t->value.begin(), t->value.end());
        if (data.size() & 1) data.push_back(0);  // word alignment
      }
    }
    put32le(out, 0);  // no next directory
    out.insert(out.end(), data.begin(), data.end());
  };
  // The EXIF directory comes before the GPS one. Each pointer is patched with out.size() just
  // before its directory is appended, so it holds that directory's offset. A pointer slot is
  // patched only when its directory exists.
  write_dir(dirs[0], true);
  if (has_exif) {
    set32le(out, exif_ptr_at, uint32_t(out.size()));
    write_dir(dirs[1], false);
  }
  if (has_gps) {
    set32le(out, gps_ptr_at, uint32_t(out.size()));
    write_dir(dirs[2], false);
  }
  return out;
}

// A tag is returned only for a known key whose JSON value has the expected type. Every other key
// or type yields nullopt, and stamp skips it.
std::optional<Tag> map_exif_tag(std::string_view key, const nlohmann::json& v) {
  struct Text {
    const char* key;
    uint16_t tag;
  };
  static constexpr Text kTexts[] = {
      {"Make", 271}, {"Model", 272}, {"ImageDescription", 270}, {"Software", 305}, {"DateTime", 306},
      {"Artist", 315}, {"Copyright", 33432}, {"DateTimeOriginal", 36867}, {"DateTimeDigitized", 36868},
      {"LensMake", 42035}, {"LensModel", 42036}, {"GPSLatitudeRef", 1}, {"GPSLongitudeRef", 3},
      {"GPSDateStamp", 29},
  };
  for (const Text& t : kTexts)
    if (key == t.key) {
      if (!v.is_string()) return std::nullopt;
      return ascii_tag(t.tag, v.get_ref<const std::string&>());
    }
  if (key == "GPSAltitudeRef") {
    if (!v.is_string()) return std::nullopt;
    const std::string& s = v.get_ref<const std::string&>();
    // Only a string that starts with '1' gives 1; any other string, the empty one included, gives
    // 0.
    return byte_tag(5, !s.empty() && s[0] == '1' ? 1 : 0);
  }
  if (key == "GPSLatitude" || key == "GPSLongitude") {
    // Exactly three numbers are needed, each stored as a rational over 10000; latitude goes to tag
    // 2 and longitude to tag 4.
    if (!v.is_array() || v.size() != 3) return std::nullopt;
    std::array<double, 3> xs{};
    for (size_t i = 0; i < 3; ++i) {
      if (!v[i].is_number()) return std::nullopt;
      xs[i] = v[i].get<double>();
    }
    return rational_tag(key == "GPSLatitude" ? 2 : 4, xs, 10000);
  }
  struct Rat {
    const char* key;
    uint16_t tag;
    uint32_t d;
  };
  // Each key has its own denominator: ExposureTime 0.5 gives 5000/10000, and FocalLength 50 gives
  // 500/10.
  static constexpr Rat kRats[] = {{"ExposureTime", 33434, 10000}, {"FNumber", 33437, 10}, {"FocalLength", 37386, 10}};
  for (const Rat& r : kRats)
    if (key == r.key) {
      if (!v.is_number()) return std::nullopt;
      const double x = v.get<double>();
      return rational_tag(r.tag, std::span<const double>(&x, 1), r.d);
    }
  // 16-bit fields. The reader names tag 41989 by its EXIF 2.3 name
  // ("FocalLengthIn35mmFilm"), so that name is taken too: a loaded file
  // keeps the field when saved.
  uint16_t tag16 = 0;
  if (key == "ISO" || key == "ISOSpeedRatings" || key == "PhotographicSensitivity") tag16 = 34855;
  else if (key == "FocalLengthIn35mmFormat" || key == "FocalLengthIn35mmFilm") tag16 = 41989;
  if (tag16) {
    // A value above 65,535 saturates: its low 16 bits would turn ISO 70,000
    // into ISO 4,464.
    const auto saturated = [](uint64_t x) { return static_cast<uint16_t>(std::min<uint64_t>(x, 0xFFFF)); };
    if (v.is_number_unsigned()) return short_tag(tag16, saturated(v.get<uint64_t>()));
    // Negative integers and floating-point numbers are rejected, so ISO 100.0 yields no tag.
    if (v.is_number_integer() && v.get<int64_t>() >= 0)
      return short_tag(tag16, saturated(static_cast<uint64_t>(v.get<int64_t>())));
    return std::nullopt;
  }
  return std::nullopt;
}

// Only the exact strings "1", "yes" or "true" disable the stamp; "TRUE", "0" or an empty value
// leave it on.
bool toolchain_stamp_disabled() {
  const char* v = std::getenv("QUIBA_NO_METADATA");
  if (!v) return false;
  const std::string_view s(v);
  return s == "1" || s == "yes" || s == "true";
}

// ---- PNG ----

uint32_t png_crc(std::span<const uint8_t> data, uint32_t crc) {
  // Table for the reflected CRC-32 that PNG uses, built once on first call.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // The inversion before and after lets a previous result be passed in as crc, so a CRC can
  // continue across pieces of data.
  uint32_t c = crc ^ 0xFFFFFFFFu;
  for (uint8_t b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// The layout is a big-endian data length, the four type bytes, the data, and a CRC. The CRC covers
// the type and data, so it starts 4 bytes into out, past the length.
std::vector<uint8_t> png_chunk(const char type[4], std::span<const uint8_t> data) {
  Bytes out;
  out.reserve(data.size() + 12);
  put32be(out, uint32_t(data.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32be(out, png_crc(std::span<const uint8_t>(out.data() + 4, out.size() - 4)));
  return out;
}

namespace {

// The file needs at least the eight signature bytes.
bool is_png(const Bytes& f) { return f.size() > 7 && std::memcmp(f.data(), kPngSig, 8) == 0; }

// A chunk that carries EXIF: eXIf, or a text chunk with the raw-profile keyword.
bool is_exif_chunk(const quiba::containers::PngChunk& c) {
  if (c.is("eXIf")) return true;
  if (c.is("zTXt") || c.is("tEXt") || c.is("iTXt"))
    return c.data.starts_with(0, kRawExifKeyword) && c.data.u8(kRawExifKeyword.size()) == uint8_t(0);
  return false;
}

std::optional<Bytes> zlib_compress(std::span<const uint8_t> in, int level) {
  // compressBound gives the worst-case size; compress2 then updates cap to the size actually
  // written.
  uLongf cap = compressBound(uLong(in.size()));
  Bytes out(cap);
  if (compress2(out.data(), &cap, in.data(), uLong(in.size()), level) != Z_OK) return std::nullopt;
  out.resize(cap);
  return out;
}

}  // namespace

// EXIF goes into a compressed zTXt chunk with the raw-profile keyword, placed right after IHDR. 33
// bytes cover the signature plus an IHDR chunk of 12 framing bytes and 13 data bytes.
bool write_exif_png(Bytes& f, std::span<const uint8_t> tiff) {
  if (!is_png(f) || f.size() < 33 || !at(f, 12, "IHDR", 4)) return false;
  const uint32_t ihdr_len = *quiba::ByteView(f).be32(8);
  // Bounding the length keeps ihdr_end within the file; f.size() − 20 cannot underflow because the
  // size is at least 33.
  if (ihdr_len > f.size() - 20) return false;
  const size_t ihdr_end = 8 + 12 + size_t(ihdr_len);
  // The text: "\nexif\n", the byte count right-aligned in 8, "\n", hex, "\n".
  Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  payload.push_back(0);
  static const char* hex = "0123456789abcdef";
  std::string text = "\nexif\n";
  std::string n = std::to_string(payload.size());
  text += std::string(n.size() < 8 ? 8 - n.size() : 0, ' ') + n + "\n";
  text.reserve(text.size() + payload.size() * 2 + 1);
  for (uint8_t b : payload) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  text += '\n';
  std::optional<Bytes> z = zlib_compress(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 9);
  if (!z) return false;
  Bytes data(kRawExifKeyword.begin(), kRawExifKeyword.end());
  data.push_back(0);
  // The NUL before it ends the keyword; this byte is compression method 0 (deflate).
  data.push_back(0);  // compression method
  data.insert(data.end(), z->begin(), z->end());
  // A PNG chunk length must fit in 31 bits.
  if (data.size() > 0x7FFFFFFFu) return false;

  Bytes out(f.begin(), f.begin() + ptrdiff_t(ihdr_end));
  Bytes chunk = png_chunk("zTXt", data);
  out.insert(out.end(), chunk.begin(), chunk.end());
  // Copy the rest, leaving out EXIF the file already holds; from a chunk
  // that is not whole on, the rest is copied as it is.
  size_t p = ihdr_end;
  quiba::containers::for_each_png_chunk(
      f,
      [&](const quiba::containers::PngChunk& c) {
        // A chunk that runs past the file stops the walk. p then marks the end of the last whole
        // chunk, and the line after the walk copies everything after p unchanged.
        if (c.end > f.size()) return false;
        if (!is_exif_chunk(c)) out.insert(out.end(), f.begin() + ptrdiff_t(c.offset), f.begin() + ptrdiff_t(c.end));
        p = c.end;
        return true;
      },
      ihdr_end);
  out.insert(out.end(), f.begin() + ptrdiff_t(p), f.end());
  f = std::move(out);
  return true;
}

// The data is the iTXt layout: the keyword and its NUL, a compression flag of 0, a method of 0,
// then an empty language tag and an empty translated keyword, each ended by NUL.
void insert_xmp_png(Bytes& f, std::string_view packet) {
  if (!is_png(f)) return;
  Bytes data;
  const std::string_view kw = "XML:com.adobe.xmp";
  data.insert(data.end(), kw.begin(), kw.end());
  data.insert(data.end(), {0, 0, 0, 0, 0});
  data.insert(data.end(), packet.begin(), packet.end());
  const Bytes chunk = png_chunk("iTXt", data);
  // Before the image data; at the end when there is none or a chunk before
  // it is not whole.
  size_t pos = f.size();
  if (f.size() >= 16) {
    size_t next = 8;
    // The walk stops at the first IDAT or IEND, or at a chunk that runs past the file; next ends
    // at the last chunk it saw.
    const quiba::containers::WalkEnd end = quiba::containers::for_each_png_chunk(f, [&](const quiba::containers::PngChunk& c) {
      if (c.is("IDAT") || c.is("IEND")) pos = c.offset;
      next = c.end;
      return pos == f.size() && c.end <= f.size();
    });
    // Image data cut short still has the packet before it.
    if (end == quiba::containers::WalkEnd::Truncated && pos == f.size() && (at(f, next + 4, "IDAT", 4) || at(f, next + 4, "IEND", 4)))
      pos = next;
  }
  f.insert(f.begin() + ptrdiff_t(pos), chunk.begin(), chunk.end());
}

// ---- JPEG ----

bool write_exif_jpeg(Bytes& f, std::span<const uint8_t> tiff) {
  // The new file is SOI, then an APP1 "Exif\0\0" segment holding the TIFF, then the old leading
  // segments. The segment length counts its own two bytes and the six-byte header, so the TIFF can
  // be at most 65527 bytes.
  if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return false;
  const size_t seg_len = 2 + 6 + tiff.size();
  if (seg_len > 0xFFFF) return false;
  Bytes out = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t(seg_len >> 8), uint8_t(seg_len), 'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), tiff.begin(), tiff.end());
  // Leading application segments follow, without any EXIF segment; from a
  // damaged one on, the rest is copied unchanged.
  const size_t p = quiba::containers::for_each_leading_app_segment(f, true, [&](const quiba::containers::JpegSegment& s) {
    const bool exif = s.marker == 0xE1 && s.payload.starts_with(0, std::string_view("Exif\0\0", 6));
    if (!exif) out.insert(out.end(), f.begin() + ptrdiff_t(s.offset), f.begin() + ptrdiff_t(s.end));
  }).end;
  out.insert(out.end(), f.begin() + ptrdiff_t(p), f.end());
  f = std::move(out);
  return true;
}

void insert_xmp_jpeg(Bytes& f, std::string_view packet) {
  // 31 counts the two length bytes, kXmpJpegId and its NUL, which assumes a 28-byte identifier. A
  // packet of up to 65504 bytes keeps len within 65535.
  if (f.size() < 2 || f[0] != 0xFF || f[1] != 0xD8 || packet.size() > 65504) return;
  // After the leading application segments; a damaged one gives no place to
  // insert at: the file stays without XMP.
  const quiba::containers::LeadingSegments lead = quiba::containers::for_each_leading_app_segment(f, true, [](const auto&) {});
  if (lead.damaged) return;
  const size_t p = lead.end;
  const size_t len = packet.size() + 31;
  Bytes seg = {0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len)};
  seg.insert(seg.end(), kXmpJpegId.begin(), kXmpJpegId.end());
  seg.push_back(0);
  seg.insert(seg.end(), packet.begin(), packet.end());
  f.insert(f.begin() + ptrdiff_t(p), seg.begin(), seg.end());
}

// ---- WebP ----

namespace {

bool is_webp(const Bytes& f, size_t min) { return f.size() >= min && at(f, 0, "RIFF", 4) && at(f, 8, "WEBP", 4); }

using Chunk = quiba::containers::RiffSpan;

std::vector<Chunk> webp_chunks(const Bytes& f) { return quiba::containers::riff_chunk_spans(f, 12); }

// Canvas size of a simple file, from its VP8 or VP8L bitstream header.
bool simple_canvas(const Bytes& f, const Chunk& c, uint32_t& w, uint32_t& h) {
  const uint8_t* d = f.data() + c.start + 8;
  const size_t n = c.end - c.start - 8;
  if (at(f, c.start, "VP8 ", 4) && n >= 10 && d[3] == 0x9d && d[4] == 0x01 && d[5] == 0x2a) {
    w = (uint32_t(d[6]) | uint32_t(d[7]) << 8) & 0x3FFF;
    h = (uint32_t(d[8]) | uint32_t(d[9]) << 8) & 0x3FFF;
    return true;
  }
  if (at(f, c.start, "VP8L", 4) && n >= 5 && d[0] == 0x2f) {
    const uint32_t bits = le32(f, c.start + 9);
    w = (bits & 0x3FFF) + 1;
    h = ((bits >> 14) & 0x3FFF) + 1;
    return true;
  }
  return false;
}

bool vp8l_alpha(const Bytes& f, const Chunk& c) {
  // Bit 28 of the VP8L header word is the alpha hint.
  return at(f, c.start, "VP8L", 4) && c.end - c.start >= 13 && (le32(f, c.start + 9) >> 28 & 1);
}

}  // namespace

// The RIFF file is rebuilt as a VP8X chunk, then every other chunk in order except old EXIF
// chunks, then the new EXIF chunk. The VP8X chunk is either the existing one with the EXIF flag
// set or one made from the canvas size. out[20] is the VP8X flags byte: 12 bytes of RIFF header
// plus 8 bytes of chunk header.
bool write_exif_webp(Bytes& f, std::span<const uint8_t> tiff) {
  if (!is_webp(f, 20) || tiff.size() > 0x7FFFFFF0u) return false;
  std::vector<Chunk> chunks = webp_chunks(f);
  if (chunks.empty()) return false;
  Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  size_t first = 0;
  if (at(f, chunks[0].start, "VP8X", 4) && chunks[0].end - chunks[0].start >= 18) {
    out.insert(out.end(), f.begin() + ptrdiff_t(chunks[0].start), f.begin() + ptrdiff_t(chunks[0].end));
    out[20] |= 0x08;
    first = 1;
  } else {
    // A simple file moves to the extended layout so that it can carry EXIF.
    uint32_t w = 0, h = 0;
    if (!simple_canvas(f, chunks[0], w, h) || w == 0 || h == 0) return false;
    // The payload size is 10: a flags byte, three reserved bytes, then width − 1 and height − 1 as
    // 24-bit little-endian values.
    out.insert(out.end(), {'V', 'P', '8', 'X', 10, 0, 0, 0});
    out.push_back(uint8_t(0x08 | (vp8l_alpha(f, chunks[0]) ? 0x10 : 0)));
    out.insert(out.end(), {0, 0, 0});
    for (uint32_t v : {w - 1, h - 1})
      for (int i = 0; i < 3; ++i) out.push_back(uint8_t(v >> (8 * i)));
  }
  for (size_t i = first; i < chunks.size(); ++i)
    if (!at(f, chunks[i].start, "EXIF", 4))
      out.insert(out.end(), f.begin() + ptrdiff_t(chunks[i].start), f.begin() + ptrdiff_t(chunks[i].end));
  out.insert(out.end(), {'E', 'X', 'I', 'F'});
  put32le(out, uint32_t(tiff.size()));
  out.insert(out.end(), tiff.begin(), tiff.end());
  // Chunks are padded to an even length; the size field keeps the unpadded length.
  if (tiff.size() & 1) out.push_back(0);
  // The RIFF size counts everything after its own eight bytes.
  set32le(out, 4, uint32_t(out.size() - 8));
  f = std::move(out);
  return true;
}

// The XMP chunk is appended at the end of the file. The XMP flag 0x04 is set only when a VP8X
// chunk exists, so a simple file gains the chunk with no flag.
void insert_xmp_webp(Bytes& f, std::string_view packet) {
  if (!is_webp(f, 12) || packet.size() > 0x7FFFFFF0u) return;
  f.insert(f.end(), {'X', 'M', 'P', ' '});
  put32le(f, uint32_t(packet.size()));
  f.insert(f.end(), packet.begin(), packet.end());
  if (packet.size() & 1) f.push_back(0);
  if (f.size() > 23 && at(f, 12, "VP8X", 4)) f[20] |= 0x04;
  set32le(f, 4, uint32_t(f.size() - 8));
}

// ---- HEIF ----

bool write_exif_heif(Bytes& f, std::span<const uint8_t> tiff) {
  // A nullopt result leaves f untouched.
  std::optional<Bytes> r = icc_avif::add_exif_item(f, tiff);
  if (!r) return false;
  f = std::move(*r);
  return true;
}

bool write_exif(Bytes& f, std::span<const uint8_t> tiff, io::ContainerKind kind) {
  switch (kind) {
    case io::ContainerKind::Png: return write_exif_png(f, tiff);
    case io::ContainerKind::Jpeg: return write_exif_jpeg(f, tiff);
    case io::ContainerKind::WebP: return write_exif_webp(f, tiff);
    case io::ContainerKind::Heif: return write_exif_heif(f, tiff);
  }
  return false;
}

// ---- XMP ----

uint32_t djb2(std::string_view bytes) {
  uint32_t h = 5381;
  // Arithmetic wraps modulo 2^32.
  for (unsigned char b : bytes) h = h * 33u + b;
  return h;
}

std::string xmp_property_name(std::string_view key) {
  // An XML element name must not be empty nor start with a digit; such keys
  // take the hashed form like any other key that is not a plain name.
  bool plain = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) plain = false;
  // Any other key becomes "v_" followed by its hash in lowercase hex.
  if (plain) return std::string(key);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", djb2(key));
  return "v_" + std::string(buf);
}

std::string xmp_property_value(const nlohmann::json& value) {
  // The value is dumped as compact JSON, with invalid UTF-8 replaced, then escaped for XML text. A
  // string keeps its JSON quotes, so "abc" is written as &quot;abc&quot;, while 5 stays 5.
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Each top-level key except "exif" and "tavrelon" becomes one quiba: element. The result is
// nullopt when meta is not an object or no key remains; bare picks the toolchain name written into
// x:xmptk.
std::optional<std::string> xmp_packet(const nlohmann::json& meta, bool bare) {
  if (!meta.is_object()) return std::nullopt;
  std::string props;
  bool any = false;
  for (auto it = meta.begin(); it != meta.end(); ++it) {
    if (it.key() == "exif" || it.key() == "tavrelon") continue;
    any = true;
    const std::string name = xmp_property_name(it.key());
    props += "    <quiba:" + name + ">" + xmp_property_value(it.value()) + "</quiba:" + name + ">\n";
  }
  if (!any) return std::nullopt;
  std::string p;
  p += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  p += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"";
  p += bare ? kToolkitNameBare : kToolkitName;
  p += "\">\n<rdf:RDF xmlns:rdf=\"";
  p += kRdfNamespace;
  p += "\">\n<rdf:Description rdf:about=\"\" xmlns:quiba=\"";
  p += kXmpNamespace;
  p += "\">\n";
  p += props;
  p += "  </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  return p;
}

// ---- the stamp ----

void stamp(Bytes& bytes, const nlohmann::json& metadata, uint32_t width, uint32_t height, io::ContainerKind kind) {
  // Pixel size and orientation 1 come from the call, and counter tallies every tag added beyond
  // these three.
  TagSet set;
  set.set(long_tag(kPixelX, width));
  set.set(long_tag(kPixelY, height));
  set.set(short_tag(kOrientation, 1));
  const nlohmann::json* exif = nullptr;
  if (metadata.is_object()) {
    auto e = metadata.find("exif");
    if (e != metadata.end() && e->is_object()) exif = &*e;
  }
  // A Software key in the exif object suppresses the default; its own value is written only if
  // map_exif_tag accepts it.
  const bool has_software = exif && exif->contains("Software");
  const bool off = toolchain_stamp_disabled();
  int counter = 0;
  if (!off && !has_software) {
    set.set(ascii_tag(kSoftware, kSoftwareDefault));
    ++counter;
  }
  if (exif) {
    for (auto it = exif->begin(); it != exif->end(); ++it) {
      const std::string& k = it.key();
      // These keys are skipped because orientation and pixel dimensions are fixed above.
      if (k == "Orientation" || k == "UserComment" || k == "ExifImageWidth" || k == "ExifImageHeight" ||
          k == "PixelXDimension" || k == "PixelYDimension")
        continue;
      // GPSInfo is a nested object whose keys go through the same mapping, and GPS keys found at
      // the top level of exif are mapped as well.
      if (k == "GPSInfo") {
        if (!it.value().is_object()) continue;
        for (auto g = it.value().begin(); g != it.value().end(); ++g)
          if (auto t = map_exif_tag(g.key(), g.value())) {
            set.set(std::move(*t));
            ++counter;
          }
        continue;
      }
      if (auto t = map_exif_tag(k, it.value())) {
        set.set(std::move(*t));
        ++counter;
      }
    }
  }
  // The block is skipped only when the stamp is disabled and no user tag was mapped; in every
  // other case the fixed tags are written too.
  if (!(off && counter == 0)) {
    const Bytes tiff = set.tiff_block();
    write_exif(bytes, tiff, kind);  // a failure leaves the file without EXIF
  }
  // The VP8X canvas gets width − 1 and height − 1 as 24-bit values at bytes 24–29; 640 is written
  // as 0x7F 0x02 0x00. This happens even when write_exif failed, as long as a VP8X chunk is
  // present.
  if (kind == io::ContainerKind::WebP && bytes.size() >= 30 && at(bytes, 0, "RIFF", 4) && at(bytes, 8, "WEBP", 4) &&
      at(bytes, 12, "VP8X", 4)) {
    const uint32_t vals[2] = {width == 0 ? 0 : std::min<uint32_t>(width - 1, 0xFFFFFF),
                              height == 0 ? 0 : std::min<uint32_t>(height - 1, 0xFFFFFF)};
    for (int k = 0; k < 2; ++k)
      for (int i = 0; i < 3; ++i) bytes[24 + size_t(k) * 3 + size_t(i)] = uint8_t(vals[k] >> (8 * i));
  }
  // A disabled stamp also selects the bare toolchain name in the packet.
  std::optional<std::string> packet = xmp_packet(metadata, off);
  if (!packet) return;
  switch (kind) {
    case io::ContainerKind::Jpeg: insert_xmp_jpeg(bytes, *packet); break;
    case io::ContainerKind::WebP: insert_xmp_webp(bytes, *packet); break;
    case io::ContainerKind::Png: insert_xmp_png(bytes, *packet); break;
    // HEIF files get no XMP packet.
    case io::ContainerKind::Heif: break;
  }
}

}  // namespace ops::save_mapper
