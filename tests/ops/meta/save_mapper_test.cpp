/*
 * Tests for the save mapper, which turns loaded metadata into EXIF tags, an XMP packet and the
 * fixed stamp of software, size and orientation, then writes them into PNG, JPEG, WebP and AVIF.
 * The unit tests map single tags to raw bytes, build a TIFF block with TagSet, name XMP properties
 * and render packet text. The whole-file tests encode images, read them back with the system's
 * EXIF reader, and check the byte offsets of chunks. Damaged inputs run every writer over
 * truncated or lying lengths. Most tests hold an EnvGuard so that the metadata switch has a known
 * value whatever the outer environment holds.
 */
#include "ops/meta/save_mapper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/base64.h"
#include "ops/image_fixtures.h"
#include "ops/meta_fixtures.h"
#include "ops/meta/exif.h"
#include "ops/codecs/io.h"
#include "ops/meta/png_meta.h"
#include "ops/testing_images.h"

namespace {

using fixtures::Bytes;
using nlohmann::json;
namespace sm = ops::save_mapper;
using ops::io::ContainerKind;
using ops::io::OutFormat;

// Environment switch set for one scope.
struct EnvGuard {
  // A null value unsets the variable so the code sees it as absent; otherwise it is overwritten,
  // because the third argument is nonzero.
  explicit EnvGuard(const char* value) {
    if (value) setenv("QUIBA_NO_METADATA", value, 1);
    else unsetenv("QUIBA_NO_METADATA");
  }
  // The variable is left unset after the scope, whatever it held before the guard.
  ~EnvGuard() { unsetenv("QUIBA_NO_METADATA"); }
};

// Field name -> JSON value of a block read back by the system's reader.
json read_fields(const Bytes& tiff) {
  // This parses a bare TIFF block, not a container, so tiff_block() output can be checked
  // directly.
  ops::exif::ReadResult r = ops::exif::read_raw(tiff);
  EXPECT_TRUE(r.ok()) << r.error();
  json fields = json::object(), gps = json::object();
  ops::exif::collect_exif_fields(r.value(), fields, gps);
  // GPS fields are collected apart and put under "GPSInfo" only when some were found, so blocks
  // without GPS have no such key.
  if (!gps.empty()) fields["GPSInfo"] = gps;
  return fields;
}

// An absent tag becomes empty bytes, so a refused mapping fails the comparison instead of
// dereferencing an empty optional.
Bytes tag_value(const std::optional<sm::Tag>& t) { return t ? t->value : Bytes{}; }

// Each value is written as four bytes, low byte first, as rationals are laid out: 500 gives F4 01
// 00 00, and a pair gives numerator then denominator.
Bytes le32s(std::initializer_list<uint32_t> v) {
  Bytes b;
  for (uint32_t x : v)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(x >> (8 * i)));
  return b;
}

TEST(SaveMapperTags, RationalsAndSixteenBitValues) {
  // 50 is a whole multiple of 1/10, so it keeps the fixed denominator: 50 × 10 = 500 over 10.
  EXPECT_EQ(tag_value(sm::map_exif_tag("FocalLength", 50)), le32s({500, 10}));
  EXPECT_EQ(tag_value(sm::map_exif_tag("ExposureTime", 0.004)), le32s({40, 10000}));
  // A negative value clamps to a zero numerator, and a value too large for 32 bits saturates at
  // 4294967295.
  EXPECT_EQ(tag_value(sm::map_exif_tag("FNumber", -2.8)), le32s({0, 10}));
  EXPECT_EQ(tag_value(sm::map_exif_tag("FNumber", 1e12)), le32s({4294967295u, 10}));
  // Each of degrees, minutes and seconds is put over 10000: 30.5 seconds gives 305000/10000.
  EXPECT_EQ(tag_value(sm::map_exif_tag("GPSLatitude", json::array({48, 8, 30.5}))),
            le32s({480000, 10000, 80000, 10000, 305000, 10000}));
  // Fewer than three parts, or any part that is not a number, refuses the tag.
  EXPECT_FALSE(sm::map_exif_tag("GPSLatitude", json::array({48, 8})));
  EXPECT_FALSE(sm::map_exif_tag("GPSLatitude", json::array({48, "8", 1})));
  // The reference byte comes from the string's digit, and an empty string gives 0.
  EXPECT_EQ(tag_value(sm::map_exif_tag("GPSAltitudeRef", "1")), Bytes{1});
  EXPECT_EQ(tag_value(sm::map_exif_tag("GPSAltitudeRef", "")), Bytes{0});
  // A number for a text tag is refused, and Orientation is not taken from metadata through this
  // call at all.
  EXPECT_FALSE(sm::map_exif_tag("Make", 5));
  EXPECT_FALSE(sm::map_exif_tag("Orientation", 6));
  // 16-bit fields saturate at 65,535 instead of keeping their low 16 bits.
  EXPECT_EQ(tag_value(sm::map_exif_tag("ISO", 70000)), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(tag_value(sm::map_exif_tag("ISOSpeedRatings", 65535)), (Bytes{0xFF, 0xFF}));
  // 65534 is stored low byte first: FE FF.
  EXPECT_EQ(tag_value(sm::map_exif_tag("ISO", 65534)), (Bytes{0xFE, 0xFF}));
  EXPECT_EQ(tag_value(sm::map_exif_tag("FocalLengthIn35mmFormat", 65536 + 50)), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(tag_value(sm::map_exif_tag("ISO", uint64_t{1000000000000000})), (Bytes{0xFF, 0xFF}));
  // Negative and fractional values are refused rather than rounded or clamped.
  EXPECT_FALSE(sm::map_exif_tag("ISO", -1));
  EXPECT_FALSE(sm::map_exif_tag("ISO", 100.5));
  // The reader's EXIF 2.3 name of tag 41989 is taken as well.
  auto t = sm::map_exif_tag("FocalLengthIn35mmFilm", 28);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->tag, 41989);
}

TEST(SaveMapperTags, TiffBlockReadsBackThroughTheSystemReader) {
  sm::TagSet s;
  s.set(sm::long_tag(40962, 640));
  s.set(sm::long_tag(40963, 480));
  s.set(sm::short_tag(274, 1));
  // Each key is mapped and set in order, and setting a tag that is already there replaces its
  // value.
  for (auto [k, v] : std::vector<std::pair<std::string, json>>{
           {"Make", "Canon"}, {"Model", "R5"}, {"ISO", 400}, {"FocalLength", 50}, {"GPSLatitudeRef", "N"},
           {"GPSLatitude", json::array({48, 8, 30.5})}, {"LensModel", "RF 50mm"}, {"Make", "Nikon"}})
    s.set(*sm::map_exif_tag(k, v));
  // Serializing and then reading back through the system's reader checks the byte layout from end
  // to end, not just the mapped values.
  json f = read_fields(s.tiff_block());
  EXPECT_EQ(f["Make"], "Nikon");  // set twice: the second value
  EXPECT_EQ(f["Model"], "R5");
  // The reader reports the ISO tag under its EXIF 2.3 name.
  EXPECT_EQ(f["PhotographicSensitivity"], 400);
  EXPECT_EQ(f["FocalLength"], 50.0);
  EXPECT_EQ(f["PixelXDimension"], 640);
  EXPECT_EQ(f["PixelYDimension"], 480);
  EXPECT_EQ(f["Orientation"], 1);
  EXPECT_EQ(f["LensModel"], "RF 50mm");
  // GPS fields of the primary image's directory chain come back flat.
  EXPECT_EQ(f["GPSLatitudeRef"], "N");
  EXPECT_EQ(f["GPSLatitude"], json::array({48.0, 8.0, 30.5}));
}

// Camera values that are no whole multiple of 1/10,000 or 1/10 keep their
// exact fraction instead of being rounded to the fixed denominator.
TEST(SaveMapperTags, RationalsKeepCameraValuesExact) {
  struct Case {
    const char* key;
    double value;
    uint32_t num, den;
  } cases[] = {
      {"ExposureTime", 1.0 / 4000, 1, 4000},  // not 3/10,000 (1/3333)
      {"ExposureTime", 1.0 / 640, 1, 640},    // not 16/10,000 (1/625)
      {"ExposureTime", 1.0 / 3, 1, 3},
      {"ExposureTime", 0.004, 40, 10000},     // whole multiples keep the fixed denominator
      {"ExposureTime", 30, 300000, 10000},
      {"FocalLength", 3.99, 399, 100},        // not 40/10
      {"FocalLength", 50, 500, 10},
      {"FNumber", 4.92, 123, 25},             // not 49/10
      {"FNumber", 2.8, 28, 10},
      {"FNumber", 1e-30, 0, 1},               // nothing with 32-bit terms is closer than 0
  };
  // Each case must match the exact numerator and denominator, written low byte first.
  for (const Case& c : cases)
    EXPECT_EQ(tag_value(sm::map_exif_tag(c.key, c.value)), le32s({c.num, c.den})) << c.key << " " << c.value;
  // The seconds 30.123456 are no whole multiple of 1/10000, so they become 470679/15625: 15625 ×
  // 30 = 468750, and 1929/15625 = 0.123456. Degrees and minutes keep 10000.
  EXPECT_EQ(tag_value(sm::map_exif_tag("GPSLatitude", json::array({48, 8, 30.123456}))),
            le32s({480000, 10000, 80000, 10000, 470679, 15625}));

  sm::TagSet s;
  for (auto [k, v] : std::vector<std::pair<std::string, double>>{
           {"ExposureTime", 1.0 / 4000}, {"FocalLength", 3.99}, {"FNumber", 4.92}})
    s.set(*sm::map_exif_tag(k, v));
  // Exact fractions mean the reader returns the very same doubles, for example 1/4000, with no
  // rounding drift.
  json f = read_fields(s.tiff_block());
  EXPECT_EQ(f["ExposureTime"], 1.0 / 4000);
  EXPECT_EQ(f["FocalLength"], 3.99);
  EXPECT_EQ(f["FNumber"], 4.92);
  // Setting the tag again replaces the earlier fraction in the block.
  s.set(*sm::map_exif_tag("ExposureTime", 1.0 / 640));
  EXPECT_EQ(read_fields(s.tiff_block())["ExposureTime"], 1.0 / 640);
}

TEST(SaveMapperXmp, PropertyNames) {
  // Names that are already well-formed pass through unchanged.
  EXPECT_EQ(sm::xmp_property_name("title"), "title");
  EXPECT_EQ(sm::xmp_property_name("_a1"), "_a1");
  char buf[16];
  // Other keys become "v_" followed by the lowercase hex of their djb2 hash; the buffer fits "v_",
  // eight hex digits and the terminator.
  std::snprintf(buf, sizeof buf, "v_%x", sm::djb2("my-key"));
  EXPECT_EQ(sm::xmp_property_name("my-key"), buf);
  // Keys that would not be well-formed element names are hashed as well.
  std::snprintf(buf, sizeof buf, "v_%x", sm::djb2("2024"));
  EXPECT_EQ(sm::xmp_property_name("2024"), buf);
  // 5381 is 0x1505 in hex, so the empty key gives "v_1505".
  EXPECT_EQ(sm::xmp_property_name(""), "v_1505");  // djb2 of nothing is 5381
  // A djb2 step multiplies the running hash by 33 and adds the character, starting from 5381.
  EXPECT_EQ(sm::djb2("a"), 5381u * 33u + 'a');
}

TEST(SaveMapperXmp, PacketText) {
  EnvGuard env(nullptr);
  json meta = {{"title", "Sunset"}, {"exif", {{"Make", "X"}}}, {"tavrelon", {{"width", 1}}},
               {"n", json::array({1, "<&'>"})}};
  // With false, the toolkit attribute carries the version; with true (checked below) the version
  // is left out.
  auto p = sm::xmp_packet(meta, false);
  ASSERT_TRUE(p);
  // The "exif" and tool-named objects are left out. The remaining keys appear in sorted order, n
  // before title, each value written as JSON text and then escaped for XML.
  const std::string expected =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"zud Tavrelon v2.21.0\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\" xmlns:quiba=\"https://ns.tavrelon.dev/quiba/1.0/\">\n"
      "    <quiba:n>[1,&quot;&lt;&amp;&apos;&gt;&quot;]</quiba:n>\n"
      "    <quiba:title>&quot;Sunset&quot;</quiba:title>\n"
      "  </rdf:Description>\n"
      "</rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>";
  EXPECT_EQ(*p, expected);
  EXPECT_NE(sm::xmp_packet(meta, true)->find("x:xmptk=\"zud Tavrelon\">"), std::string::npos);
  // When only the excluded objects are present there is nothing to write, so no packet is made at
  // all.
  EXPECT_FALSE(sm::xmp_packet({{"exif", json::object()}, {"tavrelon", json::object()}}, false));
}

TEST(SaveMapperSwitch, Values) {
  // Only the exact lowercase "1", "yes" and "true" turn the switch on; "YES", "on", "0" and unset
  // leave it off.
  const std::pair<const char*, bool> cases[] = {{"1", true}, {"yes", true}, {"true", true}, {"YES", false},
                                                {"on", false}, {"0", false}, {nullptr, false}};
  for (auto [v, on] : cases) {
    // A fresh guard on each pass resets the variable before the next case.
    EnvGuard env(v);
    EXPECT_EQ(sm::toolchain_stamp_disabled(), on) << (v ? v : "(unset)");
  }
}

// Encoding uses default options, and a null metadata pointer differs from an empty object, as the
// stamp tests show.
Bytes mapper_encoded(OutFormat f, const ops::RgbaFloatImage& img, const json* meta) {
  ops::io::SaveOptions o;
  ops::io::BytesResult r = ops::io::encode_image(img, f, o, meta);
  EXPECT_TRUE(r.ok()) << r.error;
  return r.bytes;
}

// EXIF fields the system reads back from a whole file.
json exif_of(const Bytes& file) { return ops::exif::collect_from_bytes(file); }

TEST(SaveMapperStamp, EmptyMetadataGivesSizeOrientationAndSoftware) {
  EnvGuard env(nullptr);
  const auto img = testing_images::solid(7, 5, 0.2f, 0.4f, 0.6f, 1.0f);
  const json empty = json::object();
  for (OutFormat f : {OutFormat::Png, OutFormat::Jpeg, OutFormat::WebP, OutFormat::Avif}) {
    SCOPED_TRACE(int(f));
    // Even empty metadata gets the stamp: software, both pixel dimensions and orientation 1.
    const json e = exif_of(mapper_encoded(f, img, &empty));
    EXPECT_EQ(e.value("Software", ""), "zud Tavrelon v2.21.0");
    EXPECT_EQ(e.value("PixelXDimension", 0), 7);
    EXPECT_EQ(e.value("PixelYDimension", 0), 5);
    EXPECT_EQ(e.value("Orientation", 0), 1);
    // Nothing without metadata at all.
    EXPECT_TRUE(exif_of(mapper_encoded(f, img, nullptr)).empty());
  }
}

TEST(SaveMapperStamp, SwitchRemovesTheSystemsTraces) {
  const auto img = testing_images::solid(4, 4, 1, 0, 0, 1);
  {
    // With the switch on, empty metadata leaves these three formats with no EXIF at all; AVIF is
    // not checked in this loop.
    EnvGuard env("yes");
    const json empty = json::object();
    for (OutFormat f : {OutFormat::Png, OutFormat::Jpeg, OutFormat::WebP})
      EXPECT_TRUE(exif_of(mapper_encoded(f, img, &empty)).empty());
    const json meta = {{"exif", {{"Make", "Canon"}, {"Orientation", 6}}}};
    for (OutFormat f : {OutFormat::Png, OutFormat::Jpeg, OutFormat::WebP, OutFormat::Avif}) {
      const json e = exif_of(mapper_encoded(f, img, &meta));
      EXPECT_EQ(e.value("Make", ""), "Canon");
      EXPECT_FALSE(e.contains("Software"));
      // The metadata asked for orientation 6, yet the file reads 1, because pixels are saved
      // already upright.
      EXPECT_EQ(e.value("Orientation", 0), 1);
    }
  }
  {
    EnvGuard env(nullptr);
    // A Software value that is not a string leaves the file with no Software field at all, stamp
    // included, even with the switch off.
    const json meta = {{"exif", {{"Software", 3}}}};
    EXPECT_FALSE(exif_of(mapper_encoded(OutFormat::Jpeg, img, &meta)).contains("Software"));
  }
}

// Position of a PNG chunk type, or npos.
size_t chunk_pos(const Bytes& png, const char* type) {
  // The walk starts past the 8-byte signature and stops once fewer than 8 bytes remain for a
  // length and a type.
  size_t p = 8;
  while (p + 8 <= png.size()) {
    if (std::memcmp(png.data() + p + 4, type, 4) == 0) return p;
    // A chunk spans a 4-byte length, a 4-byte type, its data and a 4-byte CRC, hence 12 plus the
    // big-endian length: IHDR's 13 bytes move 8 to 33.
    p += 12 + (size_t(png[p]) << 24 | size_t(png[p + 1]) << 16 | size_t(png[p + 2]) << 8 | png[p + 3]);
  }
  return std::string::npos;
}

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(SaveMapperStamp, PngChunkOrderAndRawProfileText) {
  EnvGuard env(nullptr);
  const json meta = {{"title", "Sunset"}, {"exif", {{"Make", "Canon"}}}};
  Bytes png = mapper_encoded(OutFormat::Png, testing_images::solid(3, 2, 0, 1, 0, 1), &meta);
  const size_t z = chunk_pos(png, "zTXt"), x = chunk_pos(png, "iTXt"), d = chunk_pos(png, "IDAT");
  ASSERT_NE(z, std::string::npos);
  ASSERT_NE(x, std::string::npos);
  EXPECT_EQ(z, 33u);  // right after IHDR
  EXPECT_LT(x, d);
  // The text chunk holds "\nexif\n", the count in 8 columns and the hex line.
  auto chunks = ops::png_meta::text_chunks(png);
  bool seen = false;
  for (auto& c : chunks)
    if (c.keyword == "Raw profile type exif") {
      const std::string t = as_text(c.text);
      ASSERT_GE(t.size(), 16u);
      EXPECT_EQ(t.substr(0, 6), "\nexif\n");
      const size_t n = std::stoul(t.substr(6, 8));
      EXPECT_EQ(t[14], '\n');
      // With an n-byte block the text is 6 header characters, 8 count columns, a newline, 2n hex
      // digits and a final newline: n = 20 gives 56.
      EXPECT_EQ(t.size(), 15 + 2 * n + 1);
      EXPECT_EQ(t.substr(15, 12), "457869660000");  // "Exif", 0, 0
      EXPECT_EQ(t.back(), '\n');
      seen = true;
    }
  EXPECT_TRUE(seen);
  // The title reaches PNG through the XMP packet, in its escaped JSON form.
  EXPECT_NE(as_text(png).find("<quiba:title>&quot;Sunset&quot;</quiba:title>"), std::string::npos);
}

TEST(SaveMapperStamp, WebpCanvasAndFlags) {
  EnvGuard env(nullptr);
  const json meta = {{"title", "Sunset"}};
  for (bool translucent : {false, true}) {
    // A width of 300 and a height of 17 make the canvas fields read 299 and 16, because VP8X
    // stores each dimension minus one.
    const auto img = testing_images::solid(300, 17, 0.5f, 0.5f, 0.5f, translucent ? 0.5f : 1.0f);
    for (bool lossy : {false, true}) {
      ops::io::SaveOptions o;
      o.lossy = lossy;
      Bytes w = ops::io::encode_image(img, OutFormat::WebP, o, &meta).bytes;
      ASSERT_GE(w.size(), 30u);
      // VP8X has to be the first chunk, right after the 12-byte RIFF header.
      ASSERT_EQ(as_text(Bytes(w.begin() + 12, w.begin() + 16)), "VP8X");
      EXPECT_EQ(w[20] & 0x08, 0x08);  // EXIF
      EXPECT_EQ(w[20] & 0x04, 0x04);  // XMP
      // The alpha flag 0x10 is set only for the translucent image, whether the encoding is lossy
      // or lossless.
      EXPECT_EQ(bool(w[20] & 0x10), translucent);
      // Each canvas dimension is a 24-bit little-endian field, at offsets 24 and 27.
      const uint32_t cw = w[24] | w[25] << 8 | w[26] << 16, ch = w[27] | w[28] << 8 | w[29] << 16;
      EXPECT_EQ(cw, 299u);
      EXPECT_EQ(ch, 16u);
      const uint32_t riff = w[4] | w[5] << 8 | w[6] << 16 | uint32_t(w[7]) << 24;
      // The RIFF size counts everything after its own 8-byte header, so it has to cover the added
      // metadata chunks.
      EXPECT_EQ(riff, w.size() - 8);
      // It still decodes.
      auto back = ops::io::read_image_from_bytes(w);
      ASSERT_TRUE(back.ok()) << back.error();
      EXPECT_EQ(back.value().width, 300u);
    }
  }
}

TEST(SaveMapperStamp, JpegPacketTooLongGetsNoXmpButKeepsExif) {
  EnvGuard env(nullptr);
  // A 70000-character value makes the packet longer than one JPEG segment's 16-bit length can
  // hold.
  const json meta = {{"big", std::string(70000, 'a')}};
  Bytes j = mapper_encoded(OutFormat::Jpeg, testing_images::solid(4, 4, 1, 1, 1, 1), &meta);
  // Searching for the XMP namespace identifier shows that no XMP segment was written.
  EXPECT_EQ(as_text(j).find("http://ns.adobe.com/xap/1.0/"), std::string::npos);
  EXPECT_EQ(exif_of(j).value("Software", ""), "zud Tavrelon v2.21.0");
  EXPECT_TRUE(ops::io::read_image_from_bytes(j).ok());
}

TEST(SaveMapperBounds, LengthsPastTheEndInsertNothingThere) {
  const std::string packet = "<x/>";
  // JPEG: the second segment claims more bytes than remain.
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'A', 'B', 0xFF, 0xE1, 0x7F, 0xFF, 1, 2};
  Bytes j = jpeg;
  sm::insert_xmp_jpeg(j, packet);
  EXPECT_EQ(j, jpeg);  // nowhere to insert: unchanged
  Bytes fine = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'A', 'B', 0xFF, 0xDB, 0x00, 0x02};
  Bytes k = fine;
  sm::insert_xmp_jpeg(k, packet);
  // The 33 extra bytes are the APP1 marker, its length field and the XMP identifier header, which
  // go in after APP0, at offset 8.
  ASSERT_EQ(k.size(), fine.size() + packet.size() + 33);
  EXPECT_EQ(k[8], 0xFF);
  EXPECT_EQ(k[9], 0xE1);
  // The DQT segment that followed APP0 now ends the file, unchanged.
  EXPECT_EQ(Bytes(k.end() - 4, k.end()), Bytes(fine.begin() + 8, fine.end()));
  // PNG: a chunk length far past the end appends the packet at the end.
  Bytes png = fixtures::png_signature();
  fixtures::png_chunk(png, "IHDR", fixtures::ihdr(1, 1, 8, 2));
  const Bytes good = png;
  // The chunk length 0x7FFFFFFF claims far more bytes than follow.
  png.insert(png.end(), {0x7F, 0xFF, 0xFF, 0xFF, 't', 'E', 'X', 't', 1, 2});
  Bytes p = png;
  sm::insert_xmp_png(p, packet);
  // The original bytes stay intact as a prefix, and the packet goes after them.
  EXPECT_EQ(Bytes(p.begin(), p.begin() + ptrdiff_t(png.size())), png);
  EXPECT_GT(p.size(), png.size());
  // EXIF writers over damaged files: nothing read out of range (ASan run).
  for (size_t cut = 0; cut <= good.size() + 10 && cut <= png.size(); ++cut) {
    Bytes q(png.begin(), png.begin() + ptrdiff_t(cut));
    sm::write_exif_png(q, Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Bytes r(jpeg.begin(), jpeg.begin() + ptrdiff_t(std::min(cut, jpeg.size())));
    sm::write_exif_jpeg(r, Bytes{'I', 'I', 42, 0, 8, 0, 0, 0});
    sm::insert_xmp_jpeg(r, packet);
    sm::insert_xmp_png(q, packet);
  }
  // WebP: a chunk size past the end.
  Bytes webp = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 0xFF, 0xFF, 0xFF, 0x7F, 0x2f, 0, 0, 0};
  for (size_t cut = 0; cut <= webp.size(); ++cut) {
    Bytes w(webp.begin(), webp.begin() + ptrdiff_t(cut));
    sm::write_exif_webp(w, Bytes{'I', 'I', 42, 0, 8, 0, 0, 0});
    sm::insert_xmp_webp(w, packet);
  }
}

// The load-and-save road at the operations level: a camera JPEG's EXIF, a
// free key, saved in every format, read back by the system.
TEST(SaveMapperRoundTrip, CameraJpegFieldsSurviveEverySave) {
  EnvGuard env(nullptr);
  Bytes src = mapper_encoded(OutFormat::Jpeg, testing_images::noisy(16, 12, 3), nullptr);
  // The camera block is written into a plain JPEG, and the fields read from it become the metadata
  // for each save.
  ASSERT_TRUE(sm::write_exif_jpeg(src, metafix::camera_exif_block()));
  const json loaded = exif_of(src);
  ASSERT_EQ(loaded.value("Make", ""), "Canon");
  ASSERT_EQ(loaded.value("PhotographicSensitivity", 0), 400);
  ASSERT_EQ(loaded.value("FocalLengthIn35mmFilm", 0), 35);
  json meta = {{"exif", loaded}, {"title", "Sunset"}};
  const auto img = ops::io::read_image_from_bytes(src).value();
  for (OutFormat f : {OutFormat::Png, OutFormat::Jpeg, OutFormat::WebP, OutFormat::Avif}) {
    SCOPED_TRACE(int(f));
    const Bytes out = mapper_encoded(f, img, &meta);
    const json e = exif_of(out);
    for (const char* k : {"Make", "Model", "PhotographicSensitivity", "FocalLengthIn35mmFilm"})
      EXPECT_EQ(e.value(k, json()), loaded[k]) << k;
    EXPECT_EQ(e.value("Software", ""), "zud Tavrelon v2.21.0");
    // AVIF gets no XMP here, so only the other formats carry the title.
    if (f != OutFormat::Avif)
      EXPECT_NE(as_text(out).find("<quiba:title>&quot;Sunset&quot;</quiba:title>"), std::string::npos);
    else
      EXPECT_EQ(as_text(out).find("<quiba:title>"), std::string::npos);
    ASSERT_TRUE(ops::io::read_image_from_bytes(out).ok());
  }
  {
    // With the switch on, the camera fields survive while the software stamp is dropped.
    EnvGuard off("1");
    for (OutFormat f : {OutFormat::Png, OutFormat::Jpeg, OutFormat::WebP}) {
      const json e = exif_of(mapper_encoded(f, img, &meta));
      EXPECT_EQ(e.value("Make", ""), "Canon");
      EXPECT_FALSE(e.contains("Software"));
    }
  }
}

// The same files as the tools people use read them.
TEST(SaveMapperTools, ExiftoolAndExiv2ReadTheStampWithoutWarnings) {
  EnvGuard env(nullptr);
  const std::string exiftool = metafix::find_tool("exiftool"), exiv2 = metafix::find_tool("exiv2");
  if (exiftool.empty() && exiv2.empty()) GTEST_SKIP() << "exiftool and exiv2 not installed";
  Bytes src = mapper_encoded(OutFormat::Jpeg, testing_images::noisy(16, 12, 3), nullptr);
  ASSERT_TRUE(sm::write_exif_jpeg(src, metafix::camera_exif_block()));
  // The keys "2024" and "my-key" take hashed property names, and the profile is passed
  // base64-encoded under the tool key.
  json meta = {{"exif", exif_of(src)}, {"title", "Sunset"}, {"2024", 1}, {"my-key", true},
               {"tavrelon", {{"iccProfile", quiba::base64::encode(metafix::display_profile("Display P3"))}}}};
  const auto img = ops::io::read_image_from_bytes(src).value();
  // The process id keeps concurrent runs from sharing a directory.
  const std::string dir = testing::TempDir() + "meta_tools_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  for (const char* ext : {"png", "jpg", "webp", "avif"}) {
    SCOPED_TRACE(ext);
    const std::string path = dir + "/out." + ext;
    // An empty string means the write succeeded.
    ASSERT_EQ(ops::io::write_image_with_meta(path, img, {}, &meta), "");
    if (!exiftool.empty()) {
      // The -warning and -error options make the tool print any problems it finds, which the
      // checks below look for.
      const std::string out = metafix::run(exiftool + " -a -G1 -warning -error -Make -Software -XMP:all " + path);
      EXPECT_NE(out.find("Canon"), std::string::npos) << out;
      EXPECT_NE(out.find("zud Tavrelon v2.21.0"), std::string::npos) << out;
      EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
      EXPECT_EQ(out.find("Error"), std::string::npos) << out;
      // AVIF files get no XMP packet, so the title is not expected there.
      if (std::string(ext) != "avif") {
        EXPECT_NE(out.find("Sunset"), std::string::npos) << out;
      }
    }
    if (!exiv2.empty()) {
      const std::string out = metafix::run(exiv2 + " -pa " + path);
      EXPECT_NE(out.find("Canon"), std::string::npos) << out;
      EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
      EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// An EXIF block too large for one JPEG segment is left out; the other
// containers take it, and every file still decodes.
TEST(SaveMapperStamp, OversizedExifBlock) {
  EnvGuard env(nullptr);
  // The 70000-character description pushes the EXIF block past one JPEG segment.
  const json meta = {{"exif", {{"ImageDescription", std::string(70000, 'd')}, {"Make", "Canon"}}}};
  const auto img = testing_images::solid(4, 4, 0.1f, 0.2f, 0.3f, 1);
  const Bytes jpeg = mapper_encoded(OutFormat::Jpeg, img, &meta);
  // The whole block is left out of the JPEG, so even the camera make is missing there.
  EXPECT_TRUE(exif_of(jpeg).empty());
  EXPECT_TRUE(ops::io::read_image_from_bytes(jpeg).ok());
  for (OutFormat f : {OutFormat::Png, OutFormat::WebP, OutFormat::Avif}) {
    const Bytes out = mapper_encoded(f, img, &meta);
    EXPECT_EQ(exif_of(out).value("Make", ""), "Canon") << int(f);
    EXPECT_TRUE(ops::io::read_image_from_bytes(out).ok()) << int(f);
  }
}

}  // namespace
