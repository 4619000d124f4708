/*
 * Checks what load_meta reports for an image. for_path and for_buffer fill a LoadMetadata whose
 * tavrelon map holds size, source, colour space, bit depth, file size, mime, format and the base64
 * ICC profile, and whose exif object gathers EXIF and PNG text fields. Profile names come from
 * icc::description, exercised on hand-built profiles with desc and mluc tags. Format detection is
 * checked by magic bytes and by extension, and one case shows the path route taking the extension
 * over the content.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "ops/image_fixtures.h"
#include "ops/meta/icc.h"
#include "ops/codecs/io.h"
#include "ops/meta/load_meta.h"

namespace {

using fixtures::Bytes;
using nlohmann::json;

// Copies the map into a JSON object so that a whole result compares in one EXPECT_EQ.
json tavrelon_of(const ops::load_meta::LoadMetadata& m) {
  json t = json::object();
  for (auto& [k, v] : m.tavrelon) t[k] = v;
  return t;
}

// Overwrites four bytes in place, so b must already reach at + 4.
void put_be32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// A profile with one "desc" tag of the given type ("desc" v2 or "mluc" v4).
Bytes profile_with_description(const std::string& text, bool mluc) {
  Bytes tag;
  if (mluc) {
    // mluc layout: type, 4 reserved bytes, record count 1, record size 12, language enUS, then the
    // string's byte length at 20 and its offset from the tag start at 24 (28, just past this
    // header).
    tag = {'m', 'l', 'u', 'c', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 12, 'e', 'n', 'U', 'S'};
    tag.resize(28, 0);
    put_be32(tag, 20, uint32_t(text.size() * 2 + 2));  // with a trailing NUL unit
    put_be32(tag, 24, 28);
    // Each ASCII character becomes a big-endian UTF-16 unit with a zero high byte.
    for (char c : text) tag.insert(tag.end(), {0, uint8_t(c)});
    tag.insert(tag.end(), {0, 0});
  } else {
    tag = {'d', 'e', 's', 'c', 0, 0, 0, 0};
    tag.resize(12, 0);
    // The desc count at 8 includes the terminating NUL.
    put_be32(tag, 8, uint32_t(text.size() + 1));
    tag.insert(tag.end(), text.begin(), text.end());
    tag.push_back(0);
  }
  // 128-byte header, 4-byte tag count and one 12-byte tag entry (signature, offset, size); the tag
  // itself follows at 144.
  Bytes p(132 + 12, 0);
  put_be32(p, 128, 1);
  std::memcpy(p.data() + 132, "desc", 4);
  put_be32(p, 136, uint32_t(p.size()));
  put_be32(p, 140, uint32_t(tag.size()));
  p.insert(p.end(), tag.begin(), tag.end());
  p.resize((p.size() + 3) & ~size_t(3), 0);  // profiles are whole 4-byte words
  put_be32(p, 0, uint32_t(p.size()));
  // Header fields: major version at 8, device class at 12, colour space at 16, PCS at 20, acsp
  // signature at 36 and the illuminant at 68.
  p[8] = mluc ? 4 : 2;
  std::memcpy(p.data() + 12, "mntr", 4);
  std::memcpy(p.data() + 16, "RGB ", 4);
  std::memcpy(p.data() + 20, "XYZ ", 4);
  std::memcpy(p.data() + 36, "acsp", 4);
  const uint8_t d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
  std::memcpy(p.data() + 68, d50, 12);
  return p;
}

TEST(IccDescription, DescAndMluc) {
  // Surrounding spaces are trimmed, and text of spaces only gives nullopt.
  EXPECT_EQ(ops::icc::description(profile_with_description("  sRGB IEC61966-2.1 ", false)), "sRGB IEC61966-2.1");
  EXPECT_EQ(ops::icc::description(profile_with_description("Display P3", true)), "Display P3");
  EXPECT_EQ(ops::icc::description(profile_with_description("   ", true)), std::nullopt);
  Bytes broken = profile_with_description("Display P3", true);
  put_be32(broken, 140, 100000);  // tag size beyond the profile
  EXPECT_EQ(ops::icc::description(broken), std::nullopt);
  // 131 bytes cannot hold the 128-byte header and the tag count.
  EXPECT_EQ(ops::icc::description(Bytes(131, 0)), std::nullopt);
}

TEST(LoadMeta, PathLoadOfASixteenBitPngWithProfile) {
  fixtures::TempDir dir;
  const Bytes profile = profile_with_description("Display P3", true);
  Bytes iccp = {'I', 'C', 'C', 0, 0};
  Bytes z = fixtures::zlib_compress(profile);
  iccp.insert(iccp.end(), z.begin(), z.end());
  Bytes author = {'A', 'u', 't', 'h', 'o', 'r', 0, 'M', 'e'};
  // A 2x1 image at 16-bit depth with an iCCP keyed ICC and a tEXt Author.
  const Bytes png = fixtures::make_png(2, 1, 16, 2, Bytes(12, 9), {{"iCCP", iccp}, {"tEXt", author}});
  const std::string path = dir.file("photo.png");
  fixtures::write_all(path, png);
  // Width and height come from the caller, not from the file.
  auto m = ops::load_meta::for_path(path, 2, 1);
  EXPECT_EQ(tavrelon_of(m), (json{{"width", 2},
                                  {"height", 1},
                                  {"sourcePath", path},
                                  {"colorSpace", "Display P3"},
                                  {"bitDepth", 16},
                                  {"fileSize", png.size()},
                                  {"mime", "image/png"},
                                  {"format", "png"},
                                  {"iccProfile", quiba::base64::encode(profile)}}));
  // The Author text chunk reaches exif as Artist.
  EXPECT_EQ(m.exif, (json{{"Artist", "Me"}}));
}

TEST(LoadMeta, ExtensionRouteVersusMagicRoute) {
  fixtures::TempDir dir;
  const Bytes png = fixtures::make_png(1, 1, 8, 0, {0});
  fixtures::write_all(dir.file("x.jpg"), png);
  json by_path = tavrelon_of(ops::load_meta::for_path(dir.file("x.jpg"), 1, 1));
  // The path route takes the format from the .jpg extension, so these PNG bytes are reported as
  // jpeg.
  EXPECT_EQ(by_path["format"], "jpeg");
  EXPECT_EQ(by_path["bitDepth"], 8);
  std::span<const uint8_t> bytes(png);
  // The buffer route reads the magic bytes and finds png, names the source (buffer:INPUT), and
  // falls back to sRGB when there is no profile.
  json by_bytes = tavrelon_of(ops::load_meta::for_buffer("INPUT", 1, 1, &bytes));
  EXPECT_EQ(by_bytes, (json{{"width", 1},
                            {"height", 1},
                            {"sourcePath", "(buffer:INPUT)"},
                            {"colorSpace", "sRGB"},
                            {"bitDepth", 8},
                            {"fileSize", png.size()},
                            {"mime", "image/png"},
                            {"format", "png"}}));
  // With no bytes, only the caller's size, the buffer name and the sRGB and 8-bit defaults remain;
  // fileSize, mime and format are absent.
  auto bare = ops::load_meta::for_buffer("INPUT", 3, 4, nullptr);
  EXPECT_EQ(tavrelon_of(bare), (json{{"width", 3}, {"height", 4}, {"sourcePath", "(buffer:INPUT)"},
                                     {"colorSpace", "sRGB"}, {"bitDepth", 8}}));
  EXPECT_TRUE(bare.exif.empty());
}

TEST(MimeAndFormat, FromMagicBytes) {
  using ops::io::mime_and_format_from_magic;
  auto fmt = [](const std::string& s) {
    Bytes b(s.begin(), s.end());
    auto r = mime_and_format_from_magic(b);
    return r ? r->format + " " + r->mime : std::string("-");
  };
  EXPECT_EQ(fmt("\xFF\xD8\xFF\xE0"), "jpeg image/jpeg");
  EXPECT_EQ(fmt("\x89PNG\r\n\x1a\n"), "png image/png");
  EXPECT_EQ(fmt("GIF89a"), "gif image/gif");
  EXPECT_EQ(fmt(std::string("RIFF\0\0\0\0WEBP", 12)), "webp image/webp");
  // The ftyp brand decides: mif1 is heic, avis is avif, and an unlisted brand such as msf1 is
  // rejected.
  EXPECT_EQ(fmt(std::string("\0\0\0\x18" "ftypmif1", 12)), "heic image/heic");
  EXPECT_EQ(fmt(std::string("\0\0\0\x18" "ftypavis", 12)), "avif image/avif");
  EXPECT_EQ(fmt(std::string("\0\0\0\x18" "ftypmsf1", 12)), "-");
  EXPECT_EQ(fmt(std::string("BM\0\0", 4)), "bmp image/bmp");
  EXPECT_EQ(fmt(std::string("MM\0*", 4)), "tiff image/tiff");
  // An XML prolog followed by <svg> is recognised, while a bare <SVG> is not.
  EXPECT_EQ(fmt("<?xml?><svg>"), "svg image/svg+xml");
  EXPECT_EQ(fmt("<SVG>"), "-");
  EXPECT_EQ(fmt("BM"), "-");  // fewer than 4 bytes
}

TEST(MimeAndFormat, FromExtension) {
  using ops::io::mime_and_format_from_extension;
  // Matching ignores case and path; heif maps to the image/heic mime, a bare TIF with no dot also
  // works, and ico is unknown.
  EXPECT_EQ(mime_and_format_from_extension("a/b.JPEG")->format, "jpeg");
  EXPECT_EQ(mime_and_format_from_extension("x.heif")->mime, "image/heic");
  EXPECT_EQ(mime_and_format_from_extension("TIF")->format, "tiff");
  EXPECT_FALSE(mime_and_format_from_extension("x.ico"));
}

}  // namespace
