/*
 * Checks the EXIF reader from end to end. Synthetic TIFF blocks built with tiffblock::Writer go
 * through read_raw, which yields an ordered list of raw fields, each tagged with its context and
 * directory index, or an error for the whole block. collect_exif_fields and collect_from_bytes
 * then turn those fields into one flat JSON map from name to value. The same camera block is
 * wrapped in JPEG, PNG, WebP, HEIF and bare TIFF, and each route must yield kCameraFields. Further
 * cases cover damaged input, the per-type conversion in exif_value_to_json, PNG text chunks that
 * fill gaps, and a size budget on decoded values.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ops/image_fixtures.h"
#include "ops/meta/exif.h"
#include "ops/tiff_block.h"

namespace {

using fixtures::Bytes;
using nlohmann::json;
using tiffblock::Ifd;
using tiffblock::Writer;

// A camera-like block: primary image with Exif and GPS directories, then a
// thumbnail directory.
Bytes camera_block(bool le) {
  // Writer(le) picks the byte order, so the same entries serve both the II and MM runs.
  Writer w(le);
  auto exif = std::make_shared<Ifd>();
  // FNumber (zero denominator) and MakerNote (100 UNDEFINED bytes, over the 64-byte limit seen in
  // the value table) are read as raw fields but turn to null, so neither reaches kCameraFields;
  // UserComment's 10 bytes come out as 20 hex digits.
  exif->entries = {w.rational(0x829A, {{1, 250}}),             // ExposureTime
                   w.rational(0x829D, {{28, 0}}),              // FNumber with a zero denominator
                   w.short1(0x8827, 400),                      // PhotographicSensitivity
                   w.undefined(0x9000, {'0', '2', '3', '0'}),  // ExifVersion
                   w.ascii(0x9003, "2024:05:01 10:00:00"),     // DateTimeOriginal
                   w.undefined(0x927C, Bytes(100, 0xAB)),      // MakerNote: too long to keep
                   w.undefined(0x9286, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i'})};
  auto gps = std::make_shared<Ifd>();
  // GPSLatitude is three rationals, 48/1, 8/1 and 305/10, which collect as [48.0, 8.0, 30.5].
  gps->entries = {w.ascii(1, "N"), w.rational(2, {{48, 1}, {8, 1}, {305, 10}})};
  auto ifd0 = std::make_shared<Ifd>();
  // Make carries its own trailing NUL yet collects without it; the two pointer entries never
  // appear as fields, because their directories' entries take their place.
  ifd0->entries = {w.ascii(0x010F, "Canon\0"), w.short1(0x0112, 6), w.rational(0x011A, {{72, 1}}),
                   w.pointer(0x8769, exif), w.pointer(0x8825, gps)};
  auto ifd1 = std::make_shared<Ifd>();
  // The second directory in the chain repeats XResolution, so that a tag name found in two
  // directories is exercised.
  ifd1->entries = {w.short1(0x0103, 6), w.rational(0x011A, {{300, 1}})};
  return w.build({ifd0, ifd1});
}

// Expected map for camera_block in any container: all directories merge by tag name, ExposureTime
// 1/250 becomes 0.004, UNDEFINED values are lowercase hex of their bytes, and fields whose value
// is null are left out.
const json kCameraFields = {
    {"Make", "Canon"},
    {"Orientation", 6},
    {"XResolution", 300.0},  // the thumbnail's value replaces the primary image's
    {"Compression", 6},
    {"ExposureTime", 0.004},
    {"PhotographicSensitivity", 400},
    {"ExifVersion", "30323330"},
    {"DateTimeOriginal", "2024:05:01 10:00:00"},
    {"UserComment", "4153434949000000" "6869"},
    {"GPSLatitudeRef", "N"},
    {"GPSLatitude", {48.0, 8.0, 30.5}},
};

// Wraps a block as SOI, a minimal APP0, an APP1 holding Exif\0\0 plus the block, then EOI.
Bytes in_jpeg(const Bytes& block) {
  Bytes j = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0};  // a short APP0 first
  // The segment length counts its own 2 bytes plus the 6-byte Exif\0\0 header, hence +8; it is
  // stored in 16 bits, so the block must stay under 65528 bytes.
  const size_t len = block.size() + 8;
  j.insert(j.end(), {0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len), 'E', 'x', 'i', 'f', 0, 0});
  j.insert(j.end(), block.begin(), block.end());
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}

TEST(ExifReader, CollectsACameraBlockInEitherByteOrder) {
  for (bool le : {true, false}) {
    SCOPED_TRACE(le ? "II" : "MM");
    auto r = ops::exif::read_raw(camera_block(le));
    ASSERT_TRUE(r.ok()) << r.error();
    json fields = json::object(), gps = json::object();
    // GPS tags reached from the primary directory land flat in fields, so the separate gps object
    // stays empty; compare LaterDirectoriesKeepGpsApart.
    ops::exif::collect_exif_fields(r.value(), fields, gps);
    EXPECT_EQ(fields, kCameraFields) << fields.dump();
    EXPECT_TRUE(gps.empty());
  }
}

TEST(ExifReader, FieldsCarryContextAndDirectory) {
  auto r = ops::exif::read_raw(camera_block(true));
  ASSERT_TRUE(r.ok());
  // Primary image first, its sub-directories in place of their pointers,
  // then the thumbnail.
  std::vector<std::string> names;
  // Fields from a sub-directory keep the index of their top-level directory, so the Exif and GPS
  // entries show @0.
  for (auto& f : r.value()) names.push_back(ops::exif::tag_name(f.context, f.tag) + "@" + std::to_string(f.ifd));
  // FNumber and MakerNote are listed here though absent from kCameraFields: read_raw keeps every
  // field, and null values are dropped only during collection.
  EXPECT_EQ(names, (std::vector<std::string>{"Make@0", "Orientation@0", "XResolution@0", "ExposureTime@0",
                                             "FNumber@0", "PhotographicSensitivity@0", "ExifVersion@0",
                                             "DateTimeOriginal@0", "MakerNote@0", "UserComment@0",
                                             "GPSLatitudeRef@0", "GPSLatitude@0", "Compression@1",
                                             "XResolution@1"}));
  EXPECT_EQ(ops::exif::tag_name(ops::exif::Context::Exif, 0xA405), "FocalLengthIn35mmFilm");
  // An unknown tag gets a name built from its context and its decimal number.
  EXPECT_EQ(ops::exif::tag_name(ops::exif::Context::Tiff, 50000), "Tag(Tiff, 50000)");
}

TEST(ExifReader, ContainersLeadToTheSameFields) {
  const Bytes block = camera_block(true);
  // JPEG APP1.
  EXPECT_EQ(ops::exif::collect_from_bytes(in_jpeg(block)), kCameraFields);
  // PNG eXIf.
  Bytes png = fixtures::make_png(1, 1, 8, 0, {0}, {{"eXIf", block}});
  EXPECT_EQ(ops::exif::collect_from_bytes(png), kCameraFields);
  // WebP EXIF chunk.
  Bytes webp = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'E', 'X', 'I', 'F'};
  const uint32_t n = uint32_t(block.size());
  // Chunk size in little-endian order, as RIFF uses.
  webp.insert(webp.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
  webp.insert(webp.end(), block.begin(), block.end());
  // RIFF chunks are padded to an even length, and the pad byte is not counted in the size.
  if (n & 1) webp.push_back(0);
  EXPECT_EQ(ops::exif::collect_from_bytes(webp), kCameraFields);
  // TIFF: the file is the block.
  EXPECT_EQ(ops::exif::collect_from_bytes(block), kCameraFields);
}

Bytes be32_bytes(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
// ISO-BMFF box: a 32-bit big-endian size that includes the 8-byte header, then the 4-character
// type and the payload.
Bytes box(const char* type, const Bytes& payload) {
  Bytes b = be32_bytes(uint32_t(payload.size() + 8));
  b.reserve(payload.size() + 8);
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(type[i]));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

TEST(ExifReader, HeifExifItem) {
  const Bytes block = camera_block(false);
  // Exif item payload: a 4-byte big-endian offset to the TIFF header (6, the length of Exif\0\0),
  // then that header and the block.
  Bytes item = {0, 0, 0, 6, 'E', 'x', 'i', 'f', 0, 0};
  item.insert(item.end(), block.begin(), block.end());
  // After version and flags come item ID 7 in two bytes, a 2-byte protection index of 0, item type
  // Exif and an empty NUL-terminated name.
  Bytes infe = {2, 0, 0, 0, 0, 7, 0, 0, 'E', 'x', 'i', 'f', 0};  // v2, item 7
  // iinf full-box header (version 0, flags 0), then a 16-bit entry count of 1.
  Bytes iinf = {0, 0, 0, 0, 0, 1};
  Bytes infe_box = box("infe", infe);
  iinf.insert(iinf.end(), infe_box.begin(), infe_box.end());
  Bytes ftyp = box("ftyp", {'a', 'v', 'i', 'f', 0, 0, 0, 0});
  auto build = [&](uint32_t offset) {
    // iloc v0: offset and length 4 bytes, no base offset; one item, one extent.
    Bytes iloc = {0, 0, 0, 0, 0x44, 0x00, 0, 1, 0, 7, 0, 0, 0, 1};
    Bytes o = be32_bytes(offset), l = be32_bytes(uint32_t(item.size()));
    iloc.insert(iloc.end(), o.begin(), o.end());
    iloc.insert(iloc.end(), l.begin(), l.end());
    // meta is a full box, so its payload opens with 4 version/flags bytes.
    Bytes meta = {0, 0, 0, 0};
    for (const Bytes& b : {box("iinf", iinf), box("iloc", iloc)}) meta.insert(meta.end(), b.begin(), b.end());
    Bytes file = ftyp;
    Bytes m = box("meta", meta);
    file.insert(file.end(), m.begin(), m.end());
    return file;
  };
  // The first build only measures the file: with 4-byte offset fields its length does not depend
  // on the offset, so file.size() + 8 (past mdat's own header) is where the item lands.
  Bytes file = build(0);
  file = build(uint32_t(file.size() + 8));  // the item lives in an mdat box after meta
  Bytes mdat = box("mdat", item);
  file.insert(file.end(), mdat.begin(), mdat.end());
  EXPECT_EQ(ops::exif::collect_from_bytes(file), kCameraFields);
}

TEST(ExifReader, StrictAboutDamagedBlocks) {
  Bytes block = camera_block(true);
  // Every truncation of the block is refused as a whole.
  for (size_t n = 0; n + 1 < block.size(); n += 7) {
    // Lengths 0, 7, 14 and so on, up to one byte short of the full block, must each fail instead
    // of returning a partial list.
    Bytes cut(block.begin(), block.begin() + n);
    EXPECT_FALSE(ops::exif::read_raw(cut).ok()) << n;
  }
  // A value offset pointing outside the data.
  Writer w(true);
  auto ifd0 = std::make_shared<Ifd>();
  tiffblock::Entry far = w.ascii(0x010F, "long enough text");
  // A value offset far past the block's end makes read_raw fail, and collect_from_bytes then
  // yields an empty map rather than the fields that did read.
  far.raw_offset = 100000;
  ifd0->entries = {w.short1(0x0112, 1), far};
  EXPECT_FALSE(ops::exif::read_raw(w.build({ifd0})).ok());
  EXPECT_TRUE(ops::exif::collect_from_bytes(in_jpeg(w.build({ifd0}))).empty());
  // A directory chain that loops back on itself.
  Bytes loop = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 8, 0, 0, 0};
  // II header with the first directory at 8; that directory has zero entries and its
  // next-directory offset is 8 again, pointing at itself.
  EXPECT_FALSE(ops::exif::read_raw(loop).ok());
  // Bit flips never crash the reader.
  for (size_t i = 0; i < block.size(); ++i)
    for (int bit = 0; bit < 8; ++bit) {
      // Each trial flips one bit and the second XOR restores it, so every run starts from the
      // intact block; only the absence of a crash is checked.
      block[i] ^= uint8_t(1 << bit);
      (void)ops::exif::collect_from_bytes(in_jpeg(block));
      block[i] ^= uint8_t(1 << bit);
    }
}

// GPS reached from a third directory is kept apart as a nested GPSInfo object, while the other
// tags of all three directories still merge flat.
TEST(ExifReader, LaterDirectoriesKeepGpsApart) {
  Writer w(true);
  auto gps = std::make_shared<Ifd>();
  gps->entries = {w.ascii(1, "S")};
  auto ifd0 = std::make_shared<Ifd>(), ifd1 = std::make_shared<Ifd>(), ifd2 = std::make_shared<Ifd>();
  ifd0->entries = {w.ascii(0x010F, "A")};
  ifd1->entries = {w.short1(0x0103, 6)};
  ifd2->entries = {w.ascii(0x0110, "M"), w.pointer(0x8825, gps)};
  json fields = ops::exif::collect_from_bytes(w.build({ifd0, ifd1, ifd2}));
  EXPECT_EQ(fields, (json{{"Make", "A"}, {"Compression", 6}, {"Model", "M"}, {"GPSInfo", {{"GPSLatitudeRef", "S"}}}}));
}

TEST(ExifValueToJson, Table) {
  using ops::exif::Value;
  auto val = [](uint16_t type) {
    Value v;
    v.type = type;
    return v;
  };
  Value slong = val(ops::exif::kSLong);
  slong.ints = {-5};
  // A single value collapses to a scalar; several values stay an array, and no values give an
  // empty array.
  EXPECT_EQ(ops::exif::exif_value_to_json(slong), json(-5));
  Value bytes = val(ops::exif::kByte);
  bytes.ints = {1, 2, 3};
  EXPECT_EQ(ops::exif::exif_value_to_json(bytes), json({1, 2, 3}));
  Value none = val(ops::exif::kShort);
  EXPECT_EQ(ops::exif::exif_value_to_json(none), json::array());
  Value srat = val(ops::exif::kSRational);
  srat.rationals = {{-1, 4}, {1, 0}};
  // Rationals become their quotient, so -1/4 gives -0.25; a zero denominator gives null for that
  // element only.
  EXPECT_EQ(ops::exif::exif_value_to_json(srat), json({-0.25, nullptr}));
  Value dbl = val(ops::exif::kDouble);
  dbl.reals = {NAN};
  // A NaN real becomes null.
  EXPECT_TRUE(ops::exif::exif_value_to_json(dbl).is_null());
  Value text = val(ops::exif::kAscii);
  text.ascii = {{'a', 'b'}, {'c', 'd'}};
  // Several ASCII strings are joined with nothing between them.
  EXPECT_EQ(ops::exif::exif_value_to_json(text), json("abcd"));
  Value latin = val(ops::exif::kAscii);
  latin.ascii = {{'C', 'a', 'f', 0xE9}};
  // The byte 0xE9 comes out as the two UTF-8 bytes C3 A9.
  EXPECT_EQ(ops::exif::exif_value_to_json(latin), json("Caf\xC3\xA9"));
  Value und = val(ops::exif::kUndefined);
  EXPECT_EQ(ops::exif::exif_value_to_json(und), json(""));
  und.bytes.assign(64, 0x0F);
  std::string hex64;
  for (int i = 0; i < 64; ++i) hex64 += "0f";
  // UNDEFINED bytes become lowercase hex; 64 bytes (128 digits) still pass, and a 65th byte turns
  // the whole value to null.
  EXPECT_EQ(ops::exif::exif_value_to_json(und), json(hex64));
  und.bytes.push_back(1);
  EXPECT_TRUE(ops::exif::exif_value_to_json(und).is_null());
  // A type code with no case in the converter gives null.
  EXPECT_TRUE(ops::exif::exif_value_to_json(val(13)).is_null());
}

TEST(ExifCollection, PngTextFieldsFillGaps) {
  // Only a tEXt "Author": the field map gets Artist.
  Bytes author = {'A', 'u', 't', 'h', 'o', 'r', 0, ' ', 'J', 'o', ' ', '\n'};
  // The keyword Author maps to the EXIF name Artist, and the value " Jo \n" is trimmed to Jo.
  EXPECT_EQ(ops::exif::collect_from_bytes(fixtures::make_png(1, 1, 8, 0, {0}, {{"tEXt", author}})),
            (json{{"Artist", "Jo"}}));
  // EXIF wins over a text chunk of the same name.
  Writer w(true);
  auto ifd0 = std::make_shared<Ifd>();
  ifd0->entries = {w.ascii(0x0131, "FromExif")};
  Bytes software = {'S', 'o', 'f', 't', 'w', 'a', 'r', 'e', 0, 'T', 'e', 'x', 't'};
  // The tEXt chunk comes before eXIf in the file, yet the EXIF Software value is the one kept.
  EXPECT_EQ(ops::exif::collect_from_bytes(
                fixtures::make_png(1, 1, 8, 0, {0}, {{"tEXt", software}, {"eXIf", w.build({ifd0})}})),
            (json{{"Software", "FromExif"}}));
}

TEST(ExifCollection, RawProfileTextChunkYieldsExif) {
  const Bytes block = camera_block(true);
  std::string hex;
  static const char* d = "0123456789abcdef";
  // The payload is Exif\0\0 followed by the block, so the declared length is block.size() + 6.
  for (uint8_t b : std::string("Exif\0\0", 6)) hex += std::string{d[b >> 4], d[b & 15]};
  for (size_t i = 0; i < block.size(); ++i) {
    hex += d[block[i] >> 4];
    hex += d[block[i] & 15];
    // The hex wraps every 36 bytes, giving lines of 72 characters.
    if (i % 36 == 35) hex += '\n';
  }
  // Profile text layout: newline, type name, newline, decimal payload length, newline, then the
  // hex lines.
  std::string text = "\nexif\n" + std::to_string(block.size() + 6) + "\n" + hex + "\n";
  // zTXt keyword, its NUL terminator and compression method 0, followed by the zlib stream.
  Bytes ztxt = {'R', 'a', 'w', ' ', 'p', 'r', 'o', 'f', 'i', 'l', 'e', ' ', 't', 'y', 'p', 'e', ' ', 'e', 'x', 'i', 'f', 0, 0};
  Bytes z = fixtures::zlib_compress(Bytes(text.begin(), text.end()));
  ztxt.insert(ztxt.end(), z.begin(), z.end());
  EXPECT_EQ(ops::exif::collect_from_bytes(fixtures::make_png(1, 1, 8, 0, {0}, {{"zTXt", ztxt}})), kCameraFields);
}

}  // namespace

namespace {

// A JPEG whose EXIF was written by exiftool 12.57 (big-endian block). exiftool
// reads it back with the same values: GPS 48.1371 N = 48° 8' 13.56",
// 11.5754 E = 11° 34' 31.44", ISO 200, ExifVersion "0232".
TEST(ExifReader, FileWrittenByExiftool) {
  const std::string path = std::string(QUIBA_SOURCE_DIR) + "/tests/ops/data/exif_camera.jpg";
  const json expected = json::parse(R"({
    "Artist":"Jörg Müller","ColorSpace":65535,"ComponentsConfiguration":"01020300",
    "DateTimeOriginal":"2023:07:14 18:30:05","ExifVersion":"30323332","ExposureTime":0.008,
    "FNumber":5.6,"FlashpixVersion":"30313030","FocalLength":35.0,"GPSAltitude":519.5,
    "GPSLatitude":[48.0,8.0,13.56],"GPSLatitudeRef":"N","GPSLongitude":[11.0,34.0,31.44],
    "GPSLongitudeRef":"E","GPSVersionID":[2,3,0,0],"Make":"Nikon","Model":"D7000","Orientation":6,
    "PhotographicSensitivity":200,"ResolutionUnit":2,"XResolution":300.0,"YCbCrPositioning":1,
    "YResolution":300.0})");
  // The path route and the bytes route must agree.
  EXPECT_EQ(ops::exif::collect_from_path(path), expected);
  EXPECT_EQ(ops::exif::collect_from_bytes(fixtures::read_all(path)), expected);
}

}  // namespace

// Entries pointing at the same value bytes cannot make a small block decode
// to an enormous one: the values decoded stay within a small multiple of the
// block's size, and NUL runs in ASCII values make no empty strings.
TEST(ExifBudget, SharedValueBytesCannotAmplify) {
  tiffblock::Writer w(true);
  const uint32_t n = 2000, value_len = 4096;
  auto ifd0 = std::make_shared<tiffblock::Ifd>();
  // Value bytes start right after the directory: 8-byte header, 2-byte entry count, 2000 entries
  // of 12 bytes and a 4-byte next offset, 8 + 2 + 24000 + 4 = 24014.
  const uint32_t value_at = 8 + 2 + n * 12 + 4;
  for (uint32_t i = 0; i < n; ++i) {
    tiffblock::Entry e{uint16_t(0x9000 + i), 1, value_len, {}, nullptr};  // BYTE values
    // Every entry points at the same 4096 bytes through an explicit raw_offset, so build writes no
    // value data, which the ASSERT below confirms.
    e.raw_offset = value_at;
    ifd0->entries.push_back(e);
  }
  Bytes block = w.build({ifd0});
  ASSERT_EQ(block.size(), value_at);
  // Appending the shared bytes gives 28110 bytes in all, against 2000 x 4096 = 8,192,000 bytes of
  // decoded values.
  block.resize(value_at + value_len, 7);
  // 2000 x 4096 values from a 28 KB block.
  const ops::exif::ReadResult r = ops::exif::read_raw(block);
  EXPECT_EQ(r.error(), "field values exceed the block's size");
  // A few entries sharing bytes stay within the budget and read.
  ifd0->entries.resize(3);
  Bytes small = w.build({ifd0});
  // The directory now ends at 50 bytes, so zero padding puts the shared value bytes back at offset
  // 24014.
  small.resize(value_at, 0);
  small.resize(value_at + value_len, 7);
  EXPECT_TRUE(ops::exif::read_raw(small).ok());
}

TEST(ExifBudget, NulRunsInAsciiMakeNoEmptyStrings) {
  tiffblock::Writer w(false);
  auto ifd0 = std::make_shared<tiffblock::Ifd>();
  std::string text(1000, '\0');
  text += "Maker";
  text.append(500, '\0');
  ifd0->entries = {w.ascii(0x010F, text)};
  // From 1000 NULs, Maker and 500 NULs, only the one string Maker survives.
  const ops::exif::ReadResult r = ops::exif::read_raw(w.build({ifd0}));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value().size(), 1u);
  EXPECT_EQ(r.value()[0].value.ascii.size(), 1u);
  EXPECT_EQ(ops::exif::exif_value_to_json(r.value()[0].value), "Maker");
}
