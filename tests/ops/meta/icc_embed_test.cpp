/*
 * Checks ICC profile embedding. It covers the per-format injectors inject_png, inject_jpeg and
 * inject_webp, read back through icc::read_bytes, and the ISO-BMFF editor in icc_avif, whose
 * layout finds the meta, iloc and ipma boxes and the item properties that inject then rewrites.
 * Images are first encoded with io::encode_image, profiles come from metafix::display_profile, and
 * edited files must still decode through io::read_image_from_bytes. Hand-built AVIF files from
 * build_avif probe the limits of the association table and extents the editor will not move, while
 * truncation and bit-flip loops cover damaged input.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "ops/image_fixtures.h"
#include "ops/meta_fixtures.h"
#include "ops/meta/icc.h"
#include "ops/meta/icc_avif.h"
#include "ops/codecs/io.h"
#include "ops/meta/load_meta.h"
#include "ops/testing_images.h"

namespace {

using fixtures::Bytes;
using nlohmann::json;
using ops::io::OutFormat;

// Encodes img as f; a failed encode is reported through EXPECT and r.bytes is returned as it is.
Bytes icc_encoded(OutFormat f, const ops::RgbaFloatImage& img, const json* meta, ops::io::SaveOptions o = {}) {
  ops::io::BytesResult r = ops::io::encode_image(img, f, o, meta);
  EXPECT_TRUE(r.ok()) << r.error;
  return r.bytes;
}

uint32_t read_be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

std::vector<std::string> png_chunk_types(const Bytes& png) {
  std::vector<std::string> out;
  // Walks chunks from just after the 8-byte signature; each chunk is 4 length + 4 type + data + 4
  // CRC bytes, hence the step of 12 + length.
  for (size_t p = 8; p + 12 <= png.size(); p += 12 + read_be32(png, p)) out.emplace_back(png.begin() + p + 4, png.begin() + p + 8);
  return out;
}

// A JPEG's marker sequence up to the first quantisation table.
std::vector<int> jpeg_markers(const Bytes& j) {
  std::vector<int> out;
  size_t p = 2;
  while (p + 4 <= j.size() && j[p] == 0xFF) {
    out.push_back(j[p + 1]);
    if (j[p + 1] == 0xDB) break;
    // The segment length includes its own two bytes, so the next marker sits 2 + length bytes
    // after this one.
    p += 2 + (size_t(j[p + 2]) << 8 | j[p + 3]);
  }
  return out;
}

TEST(IccInject, PngReplacesProfileAndDropsSrgb) {
  const Bytes prof = metafix::display_profile("Display P3");
  Bytes png = icc_encoded(OutFormat::Png, testing_images::solid(3, 3, 1, 0, 0, 1), nullptr);
  // An older profile and an sRGB chunk after IHDR.
  Bytes with(png.begin(), png.begin() + 33);
  fixtures::png_chunk(with, "sRGB", Bytes{0});
  // iCCP payload: keyword, NUL, compression method 0, then zlib data.
  Bytes iccp = {'o', 'l', 'd', 0, 0};
  Bytes z = fixtures::zlib_compress(metafix::display_profile("Old"));
  iccp.insert(iccp.end(), z.begin(), z.end());
  fixtures::png_chunk(with, "iCCP", iccp);
  with.insert(with.end(), png.begin() + 33, png.end());
  const Bytes out = ops::icc::inject_png(with, prof);
  auto types = png_chunk_types(out);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types[0], "IHDR");
  EXPECT_EQ(types[1], "iCCP");
  EXPECT_EQ(std::count(types.begin(), types.end(), "iCCP"), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), "sRGB"), 0);
  auto r = ops::icc::read_bytes(out);
  ASSERT_TRUE(r.profile);
  EXPECT_EQ(*r.profile, prof);
  EXPECT_TRUE(ops::io::read_image_from_bytes(out).ok());
  // Not a PNG: unchanged.
  EXPECT_EQ(ops::icc::inject_png(Bytes(png.begin(), png.begin() + 32), prof), Bytes(png.begin(), png.begin() + 32));
}

TEST(IccInject, JpegPiecesAndPlacement) {
  Bytes jpeg = icc_encoded(OutFormat::Jpeg, testing_images::solid(8, 8, 0, 0, 1, 1), nullptr);
  struct Case {
    size_t size;
    int segments;
  } cases[] = {{65519, 1}, {65520, 2}, {256 * 65519, -1}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes prof(c.size);
    // The pattern i * 7 makes pieces joined in the wrong order show up as a mismatch.
    for (size_t i = 0; i < prof.size(); ++i) prof[i] = uint8_t(i * 7);
    const Bytes out = ops::icc::inject_jpeg(jpeg, prof);
    if (c.segments < 0) {
      EXPECT_EQ(out, jpeg);
      continue;
    }
    auto m = jpeg_markers(out);
    EXPECT_EQ(std::count(m.begin(), m.end(), 0xE2), c.segments);
    // APP0 first, the APP2 run right before the first quantisation table.
    EXPECT_EQ(m.front(), 0xE0);
    EXPECT_EQ(m.back(), 0xDB);
    // The last c.segments markers before DQT are all APP2, so the segments sit together.
    for (int k = 0; k < c.segments; ++k) EXPECT_EQ(m[m.size() - 2 - size_t(k)], 0xE2);
    if (c.size == 65519) {
      // Growth of 65519 + 18: marker 2, length 2, and 14 bytes of identifier and sequence numbers.
      EXPECT_EQ(out.size(), jpeg.size() + 65519 + 18);
    }
    // Profiles under 132 bytes read back as none, so only larger ones are compared.
    if (c.size >= 132) {
      auto r = ops::icc::read_bytes(out);
      ASSERT_TRUE(r.profile);
      EXPECT_EQ(*r.profile, prof);
    }
    // A second injection replaces the first.
    const Bytes again = ops::icc::inject_jpeg(out, prof);
    // Injecting the same profile again must reproduce the bytes exactly, so the earlier APP2 run
    // is removed rather than kept alongside.
    EXPECT_EQ(again, out);
    EXPECT_TRUE(ops::io::read_image_from_bytes(out).ok());
  }
}

TEST(IccInject, WebpSynthesisedAndExtendedHeaders) {
  const Bytes prof = metafix::display_profile("Display P3");
  for (bool translucent : {false, true}) {
    Bytes simple = icc_encoded(OutFormat::WebP, testing_images::solid(5, 9, 1, 1, 0, translucent ? 0.5f : 1.f), nullptr);
    // Width and height are passed in because a VP8X header records the canvas size.
    const Bytes out = ops::icc::inject_webp(simple, prof, 5, 9, translucent);
    ASSERT_EQ(std::string(out.begin() + 12, out.begin() + 16), "VP8X");
    // VP8X flags byte: 0x20 marks an ICC profile and 0x10 alpha, which is set only for the
    // translucent image.
    EXPECT_EQ(out[20], translucent ? 0x30 : 0x20);
    // Canvas width and height minus one, as 24-bit little-endian: 5 - 1 = 4 and 9 - 1 = 8.
    EXPECT_EQ(out[24] | out[25] << 8 | out[26] << 16, 4);
    EXPECT_EQ(out[27] | out[28] << 8 | out[29] << 16, 8);
    // VP8X fills bytes 12 to 29 (8-byte header, 10-byte payload), so ICCP starts at 30.
    EXPECT_EQ(std::string(out.begin() + 30, out.begin() + 34), "ICCP");
    const uint32_t riff = out[4] | out[5] << 8 | out[6] << 16 | uint32_t(out[7]) << 24;
    // The RIFF size covers everything after its own 8-byte header, so it must grow with the
    // inserted chunks.
    EXPECT_EQ(riff, out.size() - 8);
    auto r = ops::icc::read_bytes(out);
    ASSERT_TRUE(r.profile);
    EXPECT_EQ(*r.profile, prof);
    auto back = ops::io::read_image_from_bytes(out);
    ASSERT_TRUE(back.ok()) << back.error();
    // Extended input keeps its VP8X and gains the ICC bit; the old ICCP goes.
    const Bytes twice = ops::icc::inject_webp(out, metafix::display_profile("Other"), 5, 9, translucent);
    EXPECT_EQ(twice[20], out[20]);
    EXPECT_EQ(*ops::icc::read_bytes(twice).profile, metafix::display_profile("Other"));
  }
}

// A Display P3 JPEG keeps its profile bytes through every save; reloading
// names the profile.
TEST(IccRoundTrip, DisplayP3ThroughEveryFormat) {
  const Bytes prof = metafix::display_profile("Display P3");
  const Bytes src = ops::icc::inject_jpeg(icc_encoded(OutFormat::Jpeg, testing_images::noisy(12, 10, 9), nullptr), prof);
  ops::load_meta::LoadMetadata lm;
  ops::load_meta::add_color(lm, ops::icc::read_bytes(src));
  json meta = json::object();
  // The metadata handed to the encoder is the tavrelon map that add_color built from the source
  // profile.
  for (auto& [k, v] : lm.tavrelon) meta["tavrelon"][k] = v;
  ASSERT_EQ(meta["tavrelon"]["colorSpace"], "Display P3");
  const auto img = ops::io::read_image_from_bytes(src).value();
  for (OutFormat f : {OutFormat::Png, OutFormat::Jpeg, OutFormat::WebP, OutFormat::Avif}) {
    SCOPED_TRACE(int(f));
    const Bytes out = icc_encoded(f, img, &meta);
    ops::load_meta::LoadMetadata again;
    ops::load_meta::add_color(again, ops::icc::read_bytes(out));
    json t = json::object();
    for (auto& [k, v] : again.tavrelon) t[k] = v;
    EXPECT_EQ(t.value("colorSpace", ""), "Display P3");
    // The profile bytes must match exactly, since iccProfile is their base64.
    EXPECT_EQ(t.value("iccProfile", ""), quiba::base64::encode(prof));
    auto back = ops::io::read_image_from_bytes(out);
    ASSERT_TRUE(back.ok()) << back.error();
  }
}

// ---- the ISO-BMFF editor on hand-built files ----

struct BoxBuilder {
  static void u32(Bytes& b, uint32_t v) { fixtures::put_be32(b, v); }
  static void u16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
  // The size includes the 8-byte header.
  static Bytes box(const char* type, const Bytes& payload) {
    Bytes b;
    u32(b, uint32_t(payload.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
  }
  // Full box: one version byte and 24-bit big-endian flags ahead of the payload.
  static Bytes full(const char* type, uint8_t version, uint32_t flags, const Bytes& payload) {
    Bytes p = {version, uint8_t(flags >> 16), uint8_t(flags >> 8), uint8_t(flags)};
    p.insert(p.end(), payload.begin(), payload.end());
    return box(type, p);
  }
};

struct AvifSpec {
  int properties = 1;       // dummy properties before any colr
  bool wide = false;        // 2-byte associations
  int assoc_count = 1;      // associations of the primary item
  // Adds a colr property carrying a profile as the last property, tied to the item by its last
  // association.
  bool with_profile = false;
  bool mdat_first = false;  // media data before the meta box
  // Points the item's extent into the meta box instead of at mdat.
  bool extent_in_meta = false;
};

// ftyp, meta (pitm, iloc, iinf, iprp), mdat with the item's 4 data bytes.
Bytes build_avif(const AvifSpec& s) {
  using B = BoxBuilder;
  // ftyp is 8 + 12 = 20 bytes, which the offsets below rely on.
  Bytes ftyp = B::box("ftyp", Bytes{'a', 'v', 'i', 'f', 0, 0, 0, 0, 'm', 'i', 'f', '1'});
  Bytes props;
  // Each dummy property is an empty 8-byte free box.
  for (int i = 0; i < s.properties; ++i) props.insert(props.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
  if (s.with_profile) {
    Bytes c = {'p', 'r', 'o', 'f'};
    Bytes p = metafix::display_profile("Old");
    c.insert(c.end(), p.begin(), p.end());
    Bytes cb = B::box("colr", c);
    props.insert(props.end(), cb.begin(), cb.end());
  }
  // ipma property indices are 1-based, so nprops is also the index of colr.
  const int nprops = s.properties + (s.with_profile ? 1 : 0);
  Bytes ipma_p;
  // ipma payload: entry count 1, item ID 1, then the association count in a single byte, which
  // caps it at 255.
  B::u32(ipma_p, 1);
  B::u16(ipma_p, 1);
  ipma_p.push_back(uint8_t(s.assoc_count));
  for (int k = 0; k < s.assoc_count; ++k) {
    // Dummies cycle 1, 2, ..., properties; with a profile the last association points at colr.
    const int last = s.with_profile && k == s.assoc_count - 1 ? nprops : (k % s.properties) + 1;
    // Flag bit 1 of ipma selects 2-byte associations; in the 1-byte form the high bit is the
    // essential flag, leaving 7 bits, so 127 is the largest index.
    if (s.wide) B::u16(ipma_p, uint16_t(last));
    else ipma_p.push_back(uint8_t(last));
  }
  Bytes iprp = B::box("iprp", [&] {
    Bytes in = B::box("ipco", props);
    Bytes m = B::full("ipma", 0, s.wide ? 1 : 0, ipma_p);
    in.insert(in.end(), m.begin(), m.end());
    return in;
  }());
  Bytes pitm = B::full("pitm", 0, 0, Bytes{0, 1});
  auto meta_with = [&](uint32_t offset) {
    Bytes iloc_p = {0x44, 0x00};  // offset and length 4 bytes, no base
    // iloc v0: item count 1, item ID 1, data reference 0, one extent with a 4-byte offset and a
    // length of 4.
    B::u16(iloc_p, 1);
    B::u16(iloc_p, 1);  // item 1
    B::u16(iloc_p, 0);  // data reference
    B::u16(iloc_p, 1);  // one extent
    B::u32(iloc_p, offset);
    B::u32(iloc_p, 4);
    Bytes in = pitm;
    Bytes il = B::full("iloc", 0, 0, iloc_p);
    in.insert(in.end(), il.begin(), il.end());
    in.insert(in.end(), iprp.begin(), iprp.end());
    return B::full("meta", 0, 0, in);
  };
  Bytes mdat = B::box("mdat", Bytes{1, 2, 3, 4});
  Bytes out = ftyp;
  if (s.mdat_first) {
    out.insert(out.end(), mdat.begin(), mdat.end());
    // With mdat first, the data starts after ftyp and mdat's 8-byte header: 20 + 8 = 28.
    Bytes m = meta_with(uint32_t(ftyp.size() + 8));
    out.insert(out.end(), m.begin(), m.end());
  } else {
    // meta's size does not depend on the offset value, so a build with 0 measures it; the data
    // then starts at 20 + meta size + 8.
    const size_t meta_len = meta_with(0).size();
    // extent_in_meta uses 20 + 20 = 40, twenty bytes into the meta box that starts at 20.
    Bytes m = meta_with(s.extent_in_meta ? uint32_t(ftyp.size() + 20) : uint32_t(ftyp.size() + meta_len + 8));
    out.insert(out.end(), m.begin(), m.end());
    out.insert(out.end(), mdat.begin(), mdat.end());
  }
  return out;
}

// The item's data as the iloc of the file points to it.
Bytes item_bytes(const Bytes& f) {
  // Follows the file's own iloc to the first extent of the first item; any parse failure or
  // out-of-range extent gives an empty result, which never matches the expected data.
  auto l = ops::icc_avif::layout(f);
  if (!l || !l->iloc) return {};
  auto locs = ops::icc_avif::item_locations(f, *l->iloc);
  if (!locs || locs->empty() || (*locs)[0].extents.empty()) return {};
  const auto& e = (*locs)[0].extents[0];
  if (e.offset + e.length > f.size()) return {};
  return Bytes(f.begin() + ptrdiff_t(e.offset), f.begin() + ptrdiff_t(e.offset + e.length));
}

TEST(IccAvif, ReplaceAndAdd) {
  const Bytes prof = metafix::display_profile("Display P3");
  for (bool mdat_first : {false, true}) {
    SCOPED_TRACE(mdat_first);
    // Add: a new property and one more association; every size grows.
    Bytes f = build_avif({.properties = 2, .mdat_first = mdat_first});
    ASSERT_TRUE(ops::icc_avif::layout(f));
    EXPECT_FALSE(ops::icc_avif::read(f));
    Bytes out = ops::icc_avif::inject(f, prof);
    ASSERT_NE(out, f);
    // Growth is the profile + 12 for the colr box (8-byte header and 4-byte prof type) + 1 for the
    // new one-byte association.
    EXPECT_EQ(out.size(), f.size() + prof.size() + 12 + 1);
    auto l = ops::icc_avif::layout(out);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->properties.size(), 3u);
    EXPECT_EQ(l->entries[0].assocs.size(), 2u);
    EXPECT_EQ(*ops::icc_avif::read(out), prof);
    // The item's data must still be found where iloc says, even when meta grew in front of mdat.
    EXPECT_EQ(item_bytes(out), (Bytes{1, 2, 3, 4}));
    // Replace: the association count and ipma stay, sizes change by the difference.
    Bytes out2 = ops::icc_avif::inject(out, metafix::display_profile("Another name"));
    auto l2 = ops::icc_avif::layout(out2);
    ASSERT_TRUE(l2);
    EXPECT_EQ(l2->properties.size(), 3u);
    EXPECT_EQ(l2->entries[0].assocs.size(), 2u);
    // ipma keeps its size because the existing colr association is reused.
    EXPECT_EQ(l2->ipma.end - l2->ipma.start, l->ipma.end - l->ipma.start);
    EXPECT_EQ(*ops::icc_avif::read(out2), metafix::display_profile("Another name"));
    EXPECT_EQ(item_bytes(out2), (Bytes{1, 2, 3, 4}));
  }
}

TEST(IccAvif, UnsafeEditsLeaveTheFileUnchanged) {
  const Bytes prof = metafix::display_profile("Display P3");
  // 127 properties with 1-byte associations: no index left.
  Bytes f = build_avif({.properties = 127});
  EXPECT_EQ(ops::icc_avif::inject(f, prof), f);
  // With 2-byte associations index 128 is written as two bytes.
  Bytes w = build_avif({.properties = 127, .wide = true});
  Bytes wo = ops::icc_avif::inject(w, prof);
  ASSERT_NE(wo, w);
  auto l = ops::icc_avif::layout(wo);
  ASSERT_TRUE(l);
  // The new colr sits at index 128, written in the 2-byte form.
  EXPECT_EQ(l->entries[0].assocs.back().index, 128);
  EXPECT_EQ(*ops::icc_avif::read(wo), prof);
  // 255 associations already.
  Bytes full = build_avif({.properties = 2, .assoc_count = 255});
  // The count byte is already at 255, so no association can be added.
  EXPECT_EQ(ops::icc_avif::inject(full, prof), full);
  // An extent that points into the meta box.
  Bytes inside = build_avif({.properties = 1, .extent_in_meta = true});
  EXPECT_EQ(ops::icc_avif::inject(inside, prof), inside);
}

// Every prefix and many single-bit flips of real files: no reads out of
// range (checked under the sanitizer build), and edits either apply or not.
TEST(IccAvif, TruncatedAndFlippedFilesAreSafe) {
  const Bytes prof = metafix::display_profile("Display P3");
  json empty = json::object();
  // A real AVIF from the encoder with empty metadata, alongside a synthetic file that already
  // carries a profile.
  Bytes real = icc_encoded(OutFormat::Avif, testing_images::noisy(8, 8, 1), &empty);
  for (const Bytes& base : {real, build_avif({.properties = 3, .with_profile = true})}) {
    // Every prefix, the empty one included; results are discarded, so only crashes or sanitizer
    // reports count as failures.
    for (size_t cut = 0; cut < base.size(); ++cut) {
      Bytes t(base.begin(), base.begin() + ptrdiff_t(cut));
      ops::icc_avif::read(t);
      ops::icc_avif::inject(t, prof);
      ops::icc_avif::add_exif_item(t, Bytes{'I', 'I', 42, 0, 8, 0, 0, 0});
      (void)ops::io::read_image_from_bytes(t);
    }
    for (size_t i = 0; i < base.size() && i < 600; ++i) {
      Bytes t = base;
      // Single-bit flips over the first 600 bytes, with the bit chosen by i % 8.
      t[i] ^= uint8_t(1u << (i % 8));
      ops::icc_avif::read(t);
      ops::icc_avif::inject(t, prof);
      (void)ops::io::read_image_from_bytes(t);
    }
  }
  // A meta box with a 64-bit size is left alone.
  Bytes big = build_avif({.properties = 1});
  auto l = ops::icc_avif::layout(big);
  ASSERT_TRUE(l);
  Bytes b64(big.begin(), big.begin() + ptrdiff_t(l->meta.start));
  // Size 1 means a 64-bit largesize follows the type: high word 0, low word the old meta size + 8
  // for the longer header.
  fixtures::put_be32(b64, 1);
  b64.insert(b64.end(), {'m', 'e', 't', 'a', 0, 0, 0, 0});
  fixtures::put_be32(b64, uint32_t(l->meta.end - l->meta.start + 8));
  b64.insert(b64.end(), big.begin() + ptrdiff_t(l->meta.start + 8), big.end());
  // layout still parses the file, but inject must return it unchanged.
  ASSERT_TRUE(ops::icc_avif::layout(b64));
  EXPECT_EQ(ops::icc_avif::inject(b64, prof), b64);
}

TEST(IccRead, OversizedAndShortProfiles) {
  // A profile shorter than 132 bytes counts as none; a 1 MiB profile travels whole.
  Bytes small(100, 1);
  Bytes jpeg = icc_encoded(OutFormat::Jpeg, testing_images::solid(4, 4, 0, 0, 0, 1), nullptr);
  EXPECT_FALSE(ops::icc::read_bytes(ops::icc::inject_jpeg(jpeg, small)).profile);
  Bytes big = metafix::display_profile("Big");
  big.resize(1 << 20, 0x5a);
  // 0x00100000 = 1,048,576, matching the resized length.
  big[0] = 0, big[1] = 0x10, big[2] = 0, big[3] = 0;  // the header's size field: 1 MiB
  auto r = ops::icc::read_bytes(ops::icc::inject_png(icc_encoded(OutFormat::Png, testing_images::solid(4, 4, 0, 0, 0, 1), nullptr), big));
  ASSERT_TRUE(r.profile);
  EXPECT_EQ(r.profile->size(), big.size());
  // A damaged JPEG segment length: the injector neither crashes nor reads past the end.
  Bytes bad = {0xFF, 0xD8, 0xFF, 0xE2, 0xFF, 0xFF, 'I', 'C', 'C'};
  // A length of 0xFFFF far exceeds the nine bytes present; every prefix is tried.
  for (size_t cut = 0; cut <= bad.size(); ++cut) ops::icc::inject_jpeg(Bytes(bad.begin(), bad.begin() + ptrdiff_t(cut)), big);
  // An ICCP chunk size of 0xFFFFFFFF with one byte of data, tried at every prefix.
  Bytes badw = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'I', 'C', 'C', 'P', 0xFF, 0xFF, 0xFF, 0xFF, 1};
  for (size_t cut = 0; cut <= badw.size(); ++cut) ops::icc::inject_webp(Bytes(badw.begin(), badw.begin() + ptrdiff_t(cut)), big, 1, 1, false);
}

}  // namespace
