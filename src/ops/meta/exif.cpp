/*
 * Finds the TIFF-structured EXIF block of an image and turns its directories into named JSON
 * values. read_container picks JPEG, PNG, WebP, HEIF or bare TIFF by magic bytes, and the matching
 * find_in_* locator returns the span starting at the TIFF header. read_raw runs Parser over that
 * span. Parser follows the chain of top-level directories and recurses into the Exif, GPS and
 * Interop sub-directories, producing Field records in directory order. collect_from_bytes names
 * those fields, drops unprintable ones, adds PNG text fields and nests GPS names under "GPSInfo".
 */
#include "ops/meta/exif.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "base/bytes.h"
#include "base/containers.h"
#include "base/utf8.h"
#include "base/utf8_lossy.h"
#include "ops/codecs/codec.h"
#include "ops/meta/png_meta.h"

namespace ops::exif {
namespace {

using Bytes = std::span<const uint8_t>;

// Reads in the block's byte order, set by parse from the header; the reads do no bounds check of
// their own.
struct Tiff {
  Bytes d;
  bool le = true;
  uint16_t u16(size_t o) const {
    return le ? uint16_t(d[o] | (d[o + 1] << 8)) : uint16_t((d[o] << 8) | d[o + 1]);
  }
  uint32_t u32(size_t o) const {
    return le ? uint32_t(d[o]) | (uint32_t(d[o + 1]) << 8) | (uint32_t(d[o + 2]) << 16) | (uint32_t(d[o + 3]) << 24)
              : (uint32_t(d[o]) << 24) | (uint32_t(d[o + 1]) << 16) | (uint32_t(d[o + 2]) << 8) | uint32_t(d[o + 3]);
  }
  // Two 32-bit halves in file order: little-endian puts the low half first, big-endian the high
  // half.
  uint64_t u64(size_t o) const {
    return le ? uint64_t(u32(o)) | (uint64_t(u32(o + 4)) << 32) : (uint64_t(u32(o)) << 32) | u32(o + 4);
  }
};

// Bytes per element. Types not listed give 0, and parse_value then keeps the type with no values.
size_t type_size(uint16_t t) {
  switch (t) {
    case kByte: case kAscii: case kSByte: case kUndefined: return 1;
    case kShort: case kSShort: return 2;
    case kLong: case kSLong: case kFloat: return 4;
    case kRational: case kSRational: case kDouble: return 8;
    default: return 0;
  }
}

// These tags hold sub-directory offsets. Each is followed only from its parent context (Tiff to
// Exif or GPS, Exif to Interop), so recursion goes at most three directories deep.
constexpr uint16_t kExifPointer = 0x8769, kGpsPointer = 0x8825, kInteropPointer = 0xA005;
// Bounds only the chain of top-level directories; sub-directories are bounded by their contexts
// and by the visited set.
constexpr int kMaxDirectories = 16;

// Entries may all point at the same value bytes, so what a block decodes to
// is bounded by a multiple of its size rather than by the sum of its counts.
// An honest block stores each value once: its values together never exceed
// the block itself.
constexpr uint64_t kValueBudgetFactor = 4;
// The budget is max(minimum, factor times block size): a 100-byte block may decode 4096 value
// bytes, and a 10000-byte block 40000.
constexpr uint64_t kValueBudgetMinimum = 4096;

// State of one parse: the fields found so far, every directory offset entered, the first error,
// and the value bytes still allowed.
struct Parser {
  Tiff t;
  std::vector<Field> out;
  std::set<uint32_t> visited;
  std::string error;
  uint64_t budget = 0;  // value bytes still allowed

  // Keeps only the first error and returns false, so callers can return its result directly and
  // abandon the parse.
  bool fail(std::string e) {
    if (error.empty()) error = std::move(e);
    return false;
  }

  // Values of four bytes or fewer sit in the entry's own value slot at `at`; larger ones lie at
  // the offset stored there. For example, three SHORTs make 6 bytes and are read from the offset.
  // A count of 0 gives size 0 and an empty value.
  bool parse_value(uint16_t type, uint32_t count, size_t at, Value& v) {
    v.type = type;
    const size_t ts = type_size(type);
    if (ts == 0) return true;  // unknown type: kept without a value
    // 64-bit, so even a count near 2^32 times 8 cannot wrap.
    const uint64_t size = uint64_t(ts) * count;
    size_t off = at;
    if (size > 4) {
      off = t.u32(at);
      // The check is written as size > length - off, so off + size never has to be formed.
      if (off > t.d.size() || size > t.d.size() - off) return fail("field value lies outside the data");
    }
    // The budget is charged before any decoding. Entries that each pass the bounds check but reuse
    // the same bytes still stop once their total passes the budget.
    if (size > budget) return fail("field values exceed the block's size");
    budget -= size;
    switch (type) {
      case kByte: for (uint32_t i = 0; i < count; ++i) v.ints.push_back(t.d[off + i]); break;
      case kSByte: for (uint32_t i = 0; i < count; ++i) v.ints.push_back(int8_t(t.d[off + i])); break;
      case kShort: for (uint32_t i = 0; i < count; ++i) v.ints.push_back(t.u16(off + 2 * i)); break;
      // Signed types reinterpret the unsigned bits: bytes FF FF give 65535 as SHORT and -1 as
      // SSHORT.
      case kSShort: for (uint32_t i = 0; i < count; ++i) v.ints.push_back(int16_t(t.u16(off + 2 * i))); break;
      case kLong: for (uint32_t i = 0; i < count; ++i) v.ints.push_back(t.u32(off + 4 * i)); break;
      case kSLong: for (uint32_t i = 0; i < count; ++i) v.ints.push_back(int32_t(t.u32(off + 4 * i))); break;
      case kRational:
        // Each rational is numerator then denominator; a zero denominator is kept and only turns
        // into null in the JSON.
        for (uint32_t i = 0; i < count; ++i) v.rationals.emplace_back(t.u32(off + 8 * i), t.u32(off + 8 * i + 4));
        break;
      case kSRational:
        for (uint32_t i = 0; i < count; ++i)
          v.rationals.emplace_back(int32_t(t.u32(off + 8 * i)), int32_t(t.u32(off + 8 * i + 4)));
        break;
      case kFloat:
        for (uint32_t i = 0; i < count; ++i) {
          // The float's bits are copied as stored, not converted from an integer.
          uint32_t bits = t.u32(off + 4 * i);
          float f;
          std::memcpy(&f, &bits, 4);
          v.reals.push_back(f);
        }
        break;
      case kDouble:
        for (uint32_t i = 0; i < count; ++i) {
          uint64_t bits = t.u64(off + 8 * i);
          double x;
          std::memcpy(&x, &bits, 8);
          v.reals.push_back(x);
        }
        break;
      case kAscii: {
        // Strings separated by NUL. Empty strings between NULs carry
        // nothing (the strings are only ever joined), so none is kept.
        std::vector<uint8_t> cur;
        // "AB\0\0CD" gives the two strings "AB" and "CD"; a last string without a closing NUL is
        // kept too.
        for (uint32_t i = 0; i < count; ++i) {
          const uint8_t b = t.d[off + i];
          if (b != 0) {
            cur.push_back(b);
          } else if (!cur.empty()) {
            v.ascii.push_back(std::move(cur));
            cur.clear();
          }
        }
        if (!cur.empty()) v.ascii.push_back(std::move(cur));
        break;
      }
      // UNDEFINED values stay as raw bytes, count bytes long.
      case kUndefined: v.bytes.assign(t.d.begin() + off, t.d.begin() + off + count); break;
    }
    return true;
  }

  // A directory is a 2-byte entry count followed by 12-byte entries: tag, type, count, and value
  // or offset. ifd is the index of the top-level directory and passes unchanged into
  // sub-directories, so their fields carry the index of the directory that pointed at them.
  bool parse_ifd(uint32_t offset, Context ctx, uint32_t ifd) {
    // visited covers every directory of this parse, so any offset entered twice fails: a loop, or
    // two pointers to one directory.
    if (!visited.insert(offset).second) return fail("directory loop");
    if (offset > t.d.size() || t.d.size() - offset < 2) return fail("directory lies outside the data");
    const uint16_t n = t.u16(offset);
    // Division, so n * 12 cannot overflow. The whole entry table must fit after the count.
    if ((t.d.size() - offset - 2) / 12 < n) return fail("truncated directory");
    for (uint16_t i = 0; i < n; ++i) {
      const size_t e = offset + 2 + size_t(i) * 12;
      const uint16_t tag = t.u16(e), type = t.u16(e + 2);
      const uint32_t count = t.u32(e + 4);
      Value v;
      if (!parse_value(type, count, e + 8, v)) return false;
      Context child = ctx;
      bool pointer = false;
      // The same tag number seen in another context is not a pointer and is kept as an ordinary
      // field.
      if (ctx == Context::Tiff && tag == kExifPointer) pointer = true, child = Context::Exif;
      else if (ctx == Context::Tiff && tag == kGpsPointer) pointer = true, child = Context::Gps;
      else if (ctx == Context::Exif && tag == kInteropPointer) pointer = true, child = Context::Interop;
      if (pointer) {
        // The pointer must be LONG or type 13 with at least one element. Its offset is read
        // straight from the value slot, and the pointer itself is not emitted as a field.
        if ((type != kLong && type != 13) || count < 1) return fail("directory pointer is not an offset");
        if (!parse_ifd(t.u32(e + 8), child, ifd)) return false;
        continue;
      }
      out.push_back(Field{tag, ctx, ifd, std::move(v)});
    }
    return true;
  }

  // The header is a byte-order mark, 42, and the offset of the first directory at byte 4. Each
  // top-level directory ends with the offset of the next, and 0 ends the chain.
  bool parse() {
    if (t.d.size() < 8) return fail("truncated TIFF header");
    if (t.d[0] == 'I' && t.d[1] == 'I') t.le = true;
    else if (t.d[0] == 'M' && t.d[1] == 'M') t.le = false;
    else return fail("invalid TIFF byte order mark");
    if (t.u16(2) != 42) return fail("invalid TIFF magic number");
    // Set once from the whole block's size and shared by every directory.
    budget = std::max<uint64_t>(kValueBudgetMinimum, kValueBudgetFactor * t.d.size());
    uint32_t next = t.u32(4);
    for (uint32_t ifd = 0; next != 0; ++ifd) {
      if (ifd >= kMaxDirectories) return fail("too many image directories");
      if (!parse_ifd(next, Context::Tiff, ifd)) return false;
      // The 4-byte next-directory offset follows the last entry; parse_ifd has already checked
      // that the entries fit.
      const size_t after = next + 2 + size_t(t.u16(next)) * 12;
      if (t.d.size() - after < 4) return fail("truncated directory");
      next = t.u32(after);
    }
    return true;
  }
};

// Whether d holds the n bytes of s starting at off.
bool at(Bytes d, size_t off, const char* s, size_t n) {
  return d.size() >= off + n && std::memcmp(d.data() + off, s, n) == 0;
}

using quiba::containers::WalkEnd;

// Takes the first APP1 segment whose payload starts with "Exif\0\0" and returns the payload after
// those six bytes. When there is none, the way the segment walk ended chooses the error.
std::optional<Bytes> find_in_jpeg(Bytes d, std::string& err) {
  std::optional<Bytes> found;
  const WalkEnd end = quiba::containers::for_each_jpeg_segment(d, [&](const quiba::containers::JpegSegment& s) {
    if (s.marker == 0xE1 && s.payload.starts_with(0, std::string_view("Exif\0\0", 6))) {
      found = s.payload.from(6).span();
      return false;
    }
    return true;
  });
  if (found) return found;
  err = end == WalkEnd::Invalid ? "invalid JPEG marker" : end == WalkEnd::Truncated ? "truncated JPEG" : "no EXIF in JPEG";
  return std::nullopt;
}

// The eXIf chunk's data is the TIFF block itself, with no prefix. The walk stops at that chunk or
// at IEND.
std::optional<Bytes> find_in_png(Bytes d, std::string& err) {
  std::optional<Bytes> found;
  bool cut = false;
  quiba::containers::for_each_png_chunk(d, [&](const quiba::containers::PngChunk& c) {
    // A chunk whose end, CRC included, runs past the data counts as truncation instead of a
    // missing block.
    if (c.end > d.size()) {  // the CRC is missing
      cut = true;
      return false;
    }
    if (c.is("eXIf")) found = c.data.span();
    return !found && !c.is("IEND");
  });
  if (found) return found;
  err = cut ? "truncated PNG chunk" : "no EXIF in PNG";
  return std::nullopt;
}

// The first "EXIF" chunk; a leading "Exif\0\0" is stripped when present. The walk starts at byte
// 12, past the RIFF header and the WEBP form type.
std::optional<Bytes> find_in_webp(Bytes d, std::string& err) {
  std::optional<Bytes> found;
  const WalkEnd end = quiba::containers::for_each_riff_chunk(
      d,
      [&](const quiba::containers::RiffChunk& c) {
        if (!c.is("EXIF")) return true;
        quiba::ByteView b = c.data;
        if (b.starts_with(0, std::string_view("Exif\0\0", 6))) b = b.from(6);
        found = b.span();
        return false;
      },
      12);
  if (found) return found;
  err = end == WalkEnd::Truncated ? "truncated WebP chunk" : "no EXIF in WebP";
  return std::nullopt;
}

// ISO-BMFF boxes: calls f(type, payload) for each box in d.
template <typename F>
bool boxes(Bytes d, F&& f) {
  // True when the walk finished normally, whether through a stop or at the end. The callers here
  // ignore the result and go by what the callback found.
  const WalkEnd end = quiba::containers::for_each_box(d, [&](const quiba::containers::Box& b) {
    return f(reinterpret_cast<const uint8_t*>(b.type.data()), b.payload.span());
  });
  return end == WalkEnd::Done || end == WalkEnd::End;
}

// Reads n bytes big-endian and advances p. n = 0 gives 0 without moving, which covers fields whose
// size is 0. Short data clears ok and leaves p alone; ok is never set back, so a run of reads can
// be checked once.
uint64_t read_be(Bytes d, size_t& p, int n, bool& ok) {
  if (n == 0) return 0;
  if (d.size() - p < size_t(n) || p > d.size()) {
    ok = false;
    return 0;
  }
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | d[p + i];
  p += size_t(n);
  return v;
}

// The Exif item is found through the top-level meta box and its children. iinf yields the id of
// the item typed "Exif", and iloc yields that item's first extent. meta is a full box, so its 4
// version and flag bytes are skipped.
std::optional<Bytes> find_in_heif(Bytes d, std::string& err) {
  Bytes meta;
  bool have_meta = false;
  boxes(d, [&](const uint8_t* type, Bytes payload) {
    if (std::memcmp(type, "meta", 4) == 0 && payload.size() >= 4) {
      meta = payload.subspan(4);
      have_meta = true;
      return false;
    }
    return true;
  });
  if (!have_meta) return err = "no meta box in HEIF", std::nullopt;
  Bytes iinf, iloc;
  // A later iinf or iloc replaces an earlier one.
  boxes(meta, [&](const uint8_t* type, Bytes payload) {
    if (std::memcmp(type, "iinf", 4) == 0) iinf = payload;
    if (std::memcmp(type, "iloc", 4) == 0) iloc = payload;
    return true;
  });
  if (iinf.size() < 6 || iloc.size() < 8) return err = "no item boxes in HEIF", std::nullopt;
  // Item information: the id of the item of type "Exif".
  bool ok = true;
  size_t p = 0;
  const uint8_t iinf_version = iinf[0];
  p = 4;
  // The entry count is skipped (2 bytes in version 0, else 4); the infe boxes after it are walked
  // instead of counted.
  read_be(iinf, p, iinf_version == 0 ? 2 : 4, ok);
  if (!ok) return err = "truncated iinf box", std::nullopt;
  std::optional<uint32_t> exif_id;
  boxes(iinf.subspan(p), [&](const uint8_t* type, Bytes infe) {
    if (std::memcmp(type, "infe", 4) != 0 || infe.size() < 4) return true;
    const uint8_t v = infe[0];
    // infe versions below 2 carry no item type and are skipped. Version 2 has a 2-byte id and
    // later versions a 4-byte one; a 2-byte protection index and the 4-byte type follow.
    if (v < 2) return true;
    size_t q = 4;
    bool k = true;
    const uint32_t id = uint32_t(read_be(infe, q, v == 2 ? 2 : 4, k));
    read_be(infe, q, 2, k);
    if (!k || infe.size() - q < 4) return true;
    if (std::memcmp(infe.data() + q, "Exif", 4) == 0) {
      exif_id = id;
      return false;
    }
    return true;
  });
  if (!exif_id) return err = "no Exif item in HEIF", std::nullopt;
  // Item location: the first extent of that item, stored in the file.
  const uint8_t v = iloc[0];
  p = 4;
  const uint64_t sizes = read_be(iloc, p, 2, ok);
  // Four nibbles of sizes in bytes: 0x4400 gives offset 4, length 4, base 0, and index 0.
  const int off_size = int(sizes >> 12) & 15, len_size = int(sizes >> 8) & 15, base_size = int(sizes >> 4) & 15;
  // Only versions 1 and 2 carry an index size; the others read no index field.
  const int idx_size = (v == 1 || v == 2) ? int(sizes & 15) : 0;
  const uint64_t count = read_be(iloc, p, v < 2 ? 2 : 4, ok);
  for (uint64_t i = 0; ok && i < count; ++i) {
    const uint64_t id = read_be(iloc, p, v < 2 ? 2 : 4, ok);
    uint64_t method = 0;
    // The construction method is the low four bits of a 2-byte field, present only in versions 1
    // and 2. The data reference index follows and is skipped.
    if (v == 1 || v == 2) method = read_be(iloc, p, 2, ok) & 15;
    read_be(iloc, p, 2, ok);
    const uint64_t base = read_be(iloc, p, base_size, ok);
    const uint64_t extents = read_be(iloc, p, 2, ok);
    for (uint64_t e = 0; ok && e < extents; ++e) {
      read_be(iloc, p, idx_size, ok);
      const uint64_t off = read_be(iloc, p, off_size, ok);
      const uint64_t len = read_be(iloc, p, len_size, ok);
      // Every item's extents are read through so p stays aligned with the next item. Only the
      // first extent of the Exif item is used.
      if (!ok || id != *exif_id || e != 0) continue;
      if (method != 0) return err = "Exif item not stored in the file", std::nullopt;
      const uint64_t start = base + off;
      if (start > d.size() || len > d.size() - start || len < 4) return err = "Exif item lies outside the file", std::nullopt;
      Bytes item = d.subspan(size_t(start), size_t(len));
      // The item opens with a 4-byte big-endian count of bytes to skip after it before the TIFF
      // header; a count of 6 skips "Exif\0\0". The length check above ensures those four bytes
      // exist.
      const uint32_t skip = *quiba::ByteView(item).be32(0);
      if (skip > item.size() - 4) return err = "invalid Exif item header", std::nullopt;
      return item.subspan(4 + skip);
    }
  }
  // ok tells a table that ran out of data apart from a complete table with no extent for the item.
  return err = ok ? "no location for the Exif item" : "truncated iloc box", std::nullopt;
}

}  // namespace

// The block must begin at its TIFF header. Any error discards every field found so far.
ReadResult read_raw(std::span<const uint8_t> block) {
  Parser p;
  p.t.d = block;
  if (!p.parse()) return quiba::fail(p.error);
  return std::move(p.out);
}

// The container is chosen only by its leading bytes. A bare TIFF is parsed whole, and any file
// with "ftyp" at byte 4 goes to the HEIF reader.
ReadResult read_container(std::span<const uint8_t> d) {
  std::string err;
  std::optional<Bytes> block;
  if (d.size() >= 2 && d[0] == 0xFF && d[1] == 0xD8) block = find_in_jpeg(d, err);
  else if (at(d, 0, "II*\0", 4) || at(d, 0, "MM\0*", 4)) block = d;
  else if (at(d, 0, "\x89PNG\r\n\x1a\n", 8)) block = find_in_png(d, err);
  else if (at(d, 0, "RIFF", 4) && at(d, 8, "WEBP", 4)) block = find_in_webp(d, err);
  else if (at(d, 4, "ftyp", 4)) block = find_in_heif(d, err);
  else err = "unknown container";
  if (!block) return quiba::fail(err);
  return read_raw(*block);
}

// Tiff and Exif names come from a linear search of their tables. GPS tags index kGps directly, and
// Interop knows only tag 1. An unknown tag prints in decimal: Exif 0x9999 gives "Tag(Exif,
// 39321)".
std::string tag_name(Context ctx, uint16_t tag) {
  struct Entry { uint16_t tag; const char* name; };
  static constexpr Entry kTiff[] = {
      {0x0100, "ImageWidth"}, {0x0101, "ImageLength"}, {0x0102, "BitsPerSample"}, {0x0103, "Compression"},
      {0x0106, "PhotometricInterpretation"}, {0x010E, "ImageDescription"}, {0x010F, "Make"},
      {0x0110, "Model"}, {0x0111, "StripOffsets"}, {0x0112, "Orientation"}, {0x0115, "SamplesPerPixel"},
      {0x0116, "RowsPerStrip"}, {0x0117, "StripByteCounts"}, {0x011A, "XResolution"},
      {0x011B, "YResolution"}, {0x011C, "PlanarConfiguration"}, {0x0128, "ResolutionUnit"},
      {0x012D, "TransferFunction"}, {0x0131, "Software"}, {0x0132, "DateTime"}, {0x013B, "Artist"},
      {0x013E, "WhitePoint"}, {0x013F, "PrimaryChromaticities"}, {0x0201, "JPEGInterchangeFormat"},
      {0x0202, "JPEGInterchangeFormatLength"}, {0x0211, "YCbCrCoefficients"},
      {0x0212, "YCbCrSubSampling"}, {0x0213, "YCbCrPositioning"}, {0x0214, "ReferenceBlackWhite"},
      {0x8298, "Copyright"}, {0x8769, "ExifIFDPointer"}, {0x8825, "GPSInfoIFDPointer"},
  };
  static constexpr Entry kExif[] = {
      {0x829A, "ExposureTime"}, {0x829D, "FNumber"}, {0x8822, "ExposureProgram"},
      {0x8824, "SpectralSensitivity"}, {0x8827, "PhotographicSensitivity"}, {0x8828, "OECF"},
      {0x8830, "SensitivityType"}, {0x8831, "StandardOutputSensitivity"},
      {0x8832, "RecommendedExposureIndex"}, {0x8833, "ISOSpeed"}, {0x8834, "ISOSpeedLatitudeyyy"},
      {0x8835, "ISOSpeedLatitudezzz"}, {0x9000, "ExifVersion"}, {0x9003, "DateTimeOriginal"},
      {0x9004, "DateTimeDigitized"}, {0x9010, "OffsetTime"}, {0x9011, "OffsetTimeOriginal"},
      {0x9012, "OffsetTimeDigitized"}, {0x9101, "ComponentsConfiguration"},
      {0x9102, "CompressedBitsPerPixel"}, {0x9201, "ShutterSpeedValue"}, {0x9202, "ApertureValue"},
      {0x9203, "BrightnessValue"}, {0x9204, "ExposureBiasValue"}, {0x9205, "MaxApertureValue"},
      {0x9206, "SubjectDistance"}, {0x9207, "MeteringMode"}, {0x9208, "LightSource"}, {0x9209, "Flash"},
      {0x920A, "FocalLength"}, {0x9214, "SubjectArea"}, {0x927C, "MakerNote"}, {0x9286, "UserComment"},
      {0x9290, "SubSecTime"}, {0x9291, "SubSecTimeOriginal"}, {0x9292, "SubSecTimeDigitized"},
      {0x9400, "Temperature"}, {0x9401, "Humidity"}, {0x9402, "Pressure"}, {0x9403, "WaterDepth"},
      {0x9404, "Acceleration"}, {0x9405, "CameraElevationAngle"}, {0xA000, "FlashpixVersion"},
      {0xA001, "ColorSpace"}, {0xA002, "PixelXDimension"}, {0xA003, "PixelYDimension"},
      {0xA004, "RelatedSoundFile"}, {0xA005, "InteropIFDPointer"}, {0xA20B, "FlashEnergy"},
      {0xA20C, "SpatialFrequencyResponse"}, {0xA20E, "FocalPlaneXResolution"},
      {0xA20F, "FocalPlaneYResolution"}, {0xA210, "FocalPlaneResolutionUnit"},
      {0xA214, "SubjectLocation"}, {0xA215, "ExposureIndex"}, {0xA217, "SensingMethod"},
      {0xA300, "FileSource"}, {0xA301, "SceneType"}, {0xA302, "CFAPattern"}, {0xA401, "CustomRendered"},
      {0xA402, "ExposureMode"}, {0xA403, "WhiteBalance"}, {0xA404, "DigitalZoomRatio"},
      {0xA405, "FocalLengthIn35mmFilm"}, {0xA406, "SceneCaptureType"}, {0xA407, "GainControl"},
      {0xA408, "Contrast"}, {0xA409, "Saturation"}, {0xA40A, "Sharpness"},
      {0xA40B, "DeviceSettingDescription"}, {0xA40C, "SubjectDistanceRange"}, {0xA420, "ImageUniqueID"},
      {0xA430, "CameraOwnerName"}, {0xA431, "BodySerialNumber"}, {0xA432, "LensSpecification"},
      {0xA433, "LensMake"}, {0xA434, "LensModel"}, {0xA435, "LensSerialNumber"}, {0xA500, "Gamma"},
  };
  static constexpr const char* kGps[] = {
      "GPSVersionID", "GPSLatitudeRef", "GPSLatitude", "GPSLongitudeRef", "GPSLongitude",
      "GPSAltitudeRef", "GPSAltitude", "GPSTimeStamp", "GPSSatellites", "GPSStatus", "GPSMeasureMode",
      "GPSDOP", "GPSSpeedRef", "GPSSpeed", "GPSTrackRef", "GPSTrack", "GPSImgDirectionRef",
      "GPSImgDirection", "GPSMapDatum", "GPSDestLatitudeRef", "GPSDestLatitude", "GPSDestLongitudeRef",
      "GPSDestLongitude", "GPSDestBearingRef", "GPSDestBearing", "GPSDestDistanceRef", "GPSDestDistance",
      "GPSProcessingMethod", "GPSAreaInformation", "GPSDateStamp", "GPSDifferential",
      "GPSHPositioningError",
  };
  switch (ctx) {
    case Context::Tiff:
      for (const Entry& e : kTiff)
        if (e.tag == tag) return e.name;
      return "Tag(Tiff, " + std::to_string(tag) + ")";
    case Context::Exif:
      for (const Entry& e : kExif)
        if (e.tag == tag) return e.name;
      return "Tag(Exif, " + std::to_string(tag) + ")";
    case Context::Gps:
      // kGps holds 32 names, so GPS tags 0 to 31 are named by position.
      if (tag < std::size(kGps)) return kGps[tag];
      return "Tag(Gps, " + std::to_string(tag) + ")";
    case Context::Interop:
      if (tag == 1) return "InteroperabilityIndex";
      return "Tag(Interop, " + std::to_string(tag) + ")";
  }
  return "Tag(" + std::to_string(tag) + ")";
}

// Bytes that are valid UTF-8 stay as they are; otherwise each byte is taken as one Latin-1
// character.
std::string decode_exif_text(std::span<const uint8_t> bytes) {
  std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (quiba::is_valid_utf8(s)) return std::string(s);
  return quiba::latin1_to_utf8(s);
}

// Numeric types give a scalar for one element and an array otherwise; a count of 0 gives an empty
// array. Rationals become doubles, so 1/0 or 0/0 is not finite and gives null. Null marks a value
// for collect_exif_fields to leave out.
nlohmann::json exif_value_to_json(const Value& v) {
  using nlohmann::json;
  switch (v.type) {
    case kByte: case kSByte: case kShort: case kSShort: case kLong: case kSLong: {
      if (v.ints.size() == 1) return json(v.ints[0]);
      json a = json::array();
      for (int64_t x : v.ints) a.push_back(x);
      return a;
    }
    case kRational: case kSRational: {
      auto ratio = [](const std::pair<int64_t, int64_t>& r) -> json {
        const double x = double(r.first) / double(r.second);
        return std::isfinite(x) ? json(x) : json(nullptr);
      };
      if (v.rationals.size() == 1) return ratio(v.rationals[0]);
      json a = json::array();
      for (const auto& r : v.rationals) a.push_back(ratio(r));
      return a;
    }
    case kFloat: case kDouble: {
      auto num = [](double x) -> json { return std::isfinite(x) ? json(x) : json(nullptr); };
      if (v.reals.size() == 1) return num(v.reals[0]);
      json a = json::array();
      for (double x : v.reals) a.push_back(num(x));
      return a;
    }
    case kAscii: {
      std::string s;
      // The strings are joined without separators: "AB" and "CD" give "ABCD".
      for (const auto& part : v.ascii) s += decode_exif_text(part);
      while (!s.empty() && s.back() == '\0') s.pop_back();
      return json(s);
    }
    case kUndefined: {
      // UNDEFINED values over 64 bytes are left out; shorter ones become lowercase hex, two
      // characters per byte.
      if (v.bytes.size() > 64) return json(nullptr);
      static const char hex[] = "0123456789abcdef";
      std::string s;
      for (uint8_t b : v.bytes) {
        s += hex[b >> 4];
        s += hex[b & 15];
      }
      return json(s);
    }
    default: return json(nullptr);
  }
}

// Fields are keyed by tag name, so a later field with the same name replaces an earlier one. The
// two objects are created when they are not objects already, and existing keys are overwritten.
void collect_exif_fields(const std::vector<Field>& exif, nlohmann::json& fields, nlohmann::json& gps) {
  if (!fields.is_object()) fields = nlohmann::json::object();
  if (!gps.is_object()) gps = nlohmann::json::object();
  for (const Field& f : exif) {
    std::string key = tag_name(f.context, f.tag);
    if (size_t dot = key.rfind('.'); dot != std::string::npos) key = key.substr(dot + 1);
    nlohmann::json value = exif_value_to_json(f.value);
    if (value.is_null()) continue;
    if (f.ifd >= 2 && key.rfind("GPS", 0) == 0) gps[key] = std::move(value);
    else fields[key] = std::move(value);
  }
}

// Always returns an object; a block that cannot be found or parsed only leaves fields out. A PNG
// is read only within its first 8 + kMaxPngMetaBytes bytes. When the container reader fails there,
// png_meta's raw EXIF is tried. PNG text then fills only names EXIF did not already take, and
// "GPSInfo" appears only when some GPS field was kept.
nlohmann::json collect_from_bytes(std::span<const uint8_t> d) {
  nlohmann::json fields = nlohmann::json::object(), gps = nlohmann::json::object();
  std::span<const uint8_t> png;
  if (d.size() >= 8 && std::memcmp(d.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
    png = d.first(std::min(d.size(), size_t(8) + kMaxPngMetaBytes));
  // A PNG's EXIF, like its text, is looked for only within the window.
  ReadResult r = read_container(png.empty() ? d : png);
  if (!r.ok() && !png.empty()) {
    if (auto raw = png_meta::exif_raw(png)) {
      ReadResult rr = read_raw(*raw);
      if (rr.ok()) r = std::move(rr);
    }
  }
  if (r.ok()) collect_exif_fields(*r, fields, gps);
  if (!png.empty())
    for (auto& [name, text] : png_meta::text_fields(png))
      if (!fields.contains(name)) fields[name] = text;
  if (!gps.empty()) fields["GPSInfo"] = std::move(gps);
  return fields;
}

// An unreadable file gives an empty object.
nlohmann::json collect_from_path(const std::string& path) {
  std::vector<uint8_t> data;
  std::string reason;
  if (!codec::read_whole_file(path, data, reason)) return nlohmann::json::object();
  return collect_from_bytes(data);
}

}  // namespace ops::exif
