// The byte reader and the container walkers: fields in both byte orders,
// sub-views that cannot leave their parent, and walks that hand out only
// pieces inside the data and say how they ended.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/containers.h"

namespace {

using Bytes = std::vector<uint8_t>;
using quiba::ByteCursor;
using quiba::ByteView;
namespace c = quiba::containers;

// Bytes 01 to 08 make each expected value show its byte order directly: big-endian reads them
// ascending, little-endian reversed.
TEST(ByteView, FieldsInBothOrdersAndNothingPastTheEnd) {
  const Bytes b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  const ByteView v(b);
  EXPECT_EQ(v.be16(0), 0x0102);
  EXPECT_EQ(v.le16(0), 0x0201);
  EXPECT_EQ(v.be24(1), 0x020304u);
  EXPECT_EQ(v.le24(1), 0x040302u);
  EXPECT_EQ(v.be32(4), 0x05060708u);
  EXPECT_EQ(v.le32(4), 0x08070605u);
  EXPECT_EQ(v.be64(0), 0x0102030405060708ull);
  EXPECT_EQ(v.uint(6, 0, true), 0u);
  // be32 at offset 5 needs bytes 5 to 8, but the data ends at 7, so it yields nothing rather than
  // a partial value.
  EXPECT_EQ(v.be32(5), std::nullopt);
  EXPECT_EQ(v.le16(7), std::nullopt);
  EXPECT_EQ(v.u8(8), std::nullopt);
  // An offset near the top of the range must not wrap around when the field width is added.
  EXPECT_EQ(v.be32(UINT64_MAX - 1), std::nullopt);
}

TEST(ByteView, SubViewsStayInsideTheirParent) {
  const Bytes b = {1, 2, 3, 4, 5, 6};
  const ByteView v(b);
  // s views the parent's values 3, 4 and 5, so be16(1) reads 4 and 5.
  const auto s = v.sub(2, 3);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 3u);
  EXPECT_EQ(s->be16(1), 0x0405);
  EXPECT_EQ(s->u8(3), std::nullopt);  // the parent's 6 is not reachable
  EXPECT_EQ(s->sub(1, 3), std::nullopt);
  EXPECT_EQ(v.sub(6, 1), std::nullopt);
  EXPECT_EQ(v.sub(UINT64_MAX, 2), std::nullopt);
  EXPECT_EQ(v.sub(2, UINT64_MAX), std::nullopt);
  // An empty view at the very end is allowed, and from and first clamp to the data instead of
  // failing.
  EXPECT_TRUE(v.sub(6, 0));
  EXPECT_TRUE(v.from(9).empty());
  EXPECT_EQ(v.first(99).size(), 6u);
  EXPECT_TRUE(v.starts_with(1, std::string_view("\x02\x03", 2)));
  // Position 5 holds 6 but nothing follows it, so a two-byte prefix there cannot match.
  EXPECT_FALSE(v.starts_with(5, std::string_view("\x06\x07", 2)));
}

TEST(ByteCursor, AReadPastTheEndFailsForGood) {
  const Bytes b = {0, 1, 0, 0, 0, 2, 9};
  ByteCursor cur(b);
  // ByteCursor defaults to big-endian: 00 01 reads as 1, then 00 00 00 02 as 2.
  EXPECT_EQ(cur.u16(), 1u);
  EXPECT_EQ(cur.u32(), 2u);
  EXPECT_EQ(cur.remaining(), 1u);
  // Two bytes are asked for with one left, so the read yields 0 and the cursor stays failed.
  EXPECT_EQ(cur.u16(), 0u);
  EXPECT_FALSE(cur.ok());
  EXPECT_EQ(cur.u8(), 0u);  // the 9 is not read once failed
  EXPECT_TRUE(cur.take(0).empty());
  ByteCursor le(b, false);
  // Passing false selects little-endian, so the same first bytes 00 01 read as 0x0100.
  EXPECT_EQ(le.u16(), 0x0100u);
  EXPECT_TRUE(le.take(5).size() == 5 && le.ok());
}

// Builds a chunk as a big-endian length, four type bytes, the data, then a CRC of zeros. The
// walker accepts these zero CRCs, as the End result below shows.
Bytes png_chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  out.reserve(12 + data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(data.size() >> shift));
  for (char ch : type) out.push_back(uint8_t(ch));
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), {0, 0, 0, 0});
  return out;
}

TEST(Walkers, PngChunksUntilTheDataEnds) {
  Bytes png(c::kPngSignature.begin(), c::kPngSignature.end());
  for (const Bytes& ch : {png_chunk("IHDR", Bytes(13, 1)), png_chunk("tEXt", {'a', 0, 'b'}), png_chunk("IEND", {})})
    png.insert(png.end(), ch.begin(), ch.end());
  std::string seen;
  EXPECT_EQ(c::for_each_png_chunk(png, [&](const c::PngChunk& k) { return seen += std::string(k.type) + ",", true; }),
            c::WalkEnd::End);
  EXPECT_EQ(seen, "IHDR,tEXt,IEND,");
  // Cut inside the last CRC: the chunk is still seen, the walk ends cut.
  Bytes cut(png.begin(), png.end() - 2);
  seen.clear();
  EXPECT_EQ(c::for_each_png_chunk(cut, [&](const c::PngChunk& k) { return seen += std::string(k.type) + ",", true; }),
            c::WalkEnd::Truncated);
  EXPECT_EQ(seen, "IHDR,tEXt,IEND,");
  // A length running past the end: that chunk is not handed out.
  Bytes bad = png;
  // After the 8-byte signature and the 25-byte IHDR chunk (12 bytes of framing plus 13 of data),
  // offset 36 is the low byte of tEXt's length. Setting it turns 3 into 200.
  bad[8 + 25 + 3] = 200;
  seen.clear();
  EXPECT_EQ(c::for_each_png_chunk(bad, [&](const c::PngChunk& k) { return seen += std::string(k.type) + ",", true; }),
            c::WalkEnd::Truncated);
  EXPECT_EQ(seen, "IHDR,");
}

TEST(Walkers, JpegSegmentsWithFillBytesUpToTheScan) {
  // FF D8 starts the image and the extra FF is a fill byte. E1's length of 4 counts its own two
  // bytes, leaving a payload of 2. D0 has no length field. DA is handed out with no payload and
  // ends the walk.
  const Bytes j = {0xFF, 0xD8, 0xFF, 0xFF, 0xE1, 0, 4, 'a', 'b', 0xFF, 0xD0, 0xFF, 0xDA, 0, 2, 0x12, 0x34};
  std::vector<std::pair<int, size_t>> seen;
  EXPECT_EQ(c::for_each_jpeg_segment(j, [&](const c::JpegSegment& s) {
              seen.emplace_back(s.marker, s.payload.size());
              return true;
            }),
            c::WalkEnd::End);
  EXPECT_EQ(seen, (std::vector<std::pair<int, size_t>>{{0xE1, 2}, {0xD0, 0}, {0xDA, 0}}));
  // A length of 9 runs past the data, which is Truncated. A length of 1 is smaller than the length
  // field itself, and a 00 where a marker should be, both Invalid.
  const Bytes too_long = {0xFF, 0xD8, 0xFF, 0xE1, 0, 9, 'a'};
  EXPECT_EQ(c::for_each_jpeg_segment(too_long, [](const c::JpegSegment&) { return true; }), c::WalkEnd::Truncated);
  const Bytes too_short = {0xFF, 0xD8, 0xFF, 0xE1, 0, 1, 'a'};
  EXPECT_EQ(c::for_each_jpeg_segment(too_short, [](const c::JpegSegment&) { return true; }), c::WalkEnd::Invalid);
  const Bytes stray = {0xFF, 0xD8, 0x00};
  EXPECT_EQ(c::for_each_jpeg_segment(stray, [](const c::JpegSegment&) { return true; }), c::WalkEnd::Invalid);
}

TEST(Walkers, LeadingApplicationSegmentsStopWhereAnEditorMustCopyOn) {
  struct Case {
    const char* name;
    Bytes file;
    bool comments;
    std::string seen;
    // end is the offset where a copy must resume. damaged marks a bad length, as opposed to data
    // that merely stops.
    size_t end;
    bool damaged;
  } cases[] = {
      {"up to the first other marker", {0xFF, 0xD8, 0xFF, 0xE0, 0, 3, 'a', 0xFF, 0xE1, 0, 2, 0xFF, 0xDB, 0, 2}, false,
       "E0:1,E1:0,", 11, false},
      {"comments only when asked", {0xFF, 0xD8, 0xFF, 0xFE, 0, 3, 'c', 0xFF, 0xE2, 0, 2}, false, "", 2, false},
      {"comments when asked", {0xFF, 0xD8, 0xFF, 0xFE, 0, 3, 'c', 0xFF, 0xE2, 0, 2}, true, "FE:1,E2:0,", 11, false},
      {"a length past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0, 3, 'a', 0xFF, 0xE1, 0, 9, 'x'}, false, "E0:1,", 7, true},
      {"a length too short", {0xFF, 0xD8, 0xFF, 0xE1, 0, 1, 'x', 'y'}, false, "", 2, true},
      {"a header cut short", {0xFF, 0xD8, 0xFF, 0xE1, 0}, false, "", 2, false},
  };
  // In the first case E0 (payload 1) and E1 (payload 0) are reported, and the walk stops at the FF
  // DB marker at offset 11. A comment segment stops the walk at offset 2 unless comments are asked
  // for. A header cut short is not damage, but a length past the end or below 2 is, with end left
  // at the bad segment's start.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string seen;
    const c::LeadingSegments r = c::for_each_leading_app_segment(k.file, k.comments, [&](const c::JpegSegment& s) {
      char buf[8];
      // %02X prints the marker byte as two hex digits, matching the "E0:" form of the expected
      // strings.
      std::snprintf(buf, sizeof buf, "%02X:", s.marker);
      seen += buf + std::to_string(s.payload.size()) + ",";
    });
    EXPECT_EQ(seen, k.seen);
    EXPECT_EQ(r.end, k.end);
    EXPECT_EQ(r.damaged, k.damaged);
  }
}

TEST(Walkers, RiffSpansCutAtTheEndAndSkipStrayBytes) {
  // ABCD has size 3, so its span is 8 header bytes, 3 data bytes and 1 pad byte, ending at 12.
  // LONG claims 99 bytes but only one follows, so its span is cut at the data's end, 21.
  const Bytes d = {'A', 'B', 'C', 'D', 3, 0, 0, 0, 1, 2, 3, 0, 'L', 'O', 'N', 'G', 99, 0, 0, 0, 5};
  const auto spans = c::riff_chunk_spans(d);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].start, 0u);
  EXPECT_EQ(spans[0].end, 12u);  // past the pad byte
  EXPECT_EQ(spans[1].start, 12u);
  EXPECT_EQ(spans[1].end, d.size());
  // Seven bytes cannot hold an 8-byte chunk header, so no span is produced.
  EXPECT_TRUE(c::riff_chunk_spans(Bytes{'A', 'B', 'C', 'D', 0, 0, 0}).empty());
}

TEST(Walkers, BoxesWithLargeAndToTheEndSizes) {
  // A size of 9 minus the 8-byte header leaves 1 payload byte.
  Bytes d = {0, 0, 0, 9, 'f', 't', 'y', 'p', 'x'};
  // A size of 1 means a 64-bit size follows; 17 minus the 16-byte header leaves 1.
  d.insert(d.end(), {0, 0, 0, 1, 'l', 'a', 'r', 'g', 0, 0, 0, 0, 0, 0, 0, 17, 'y'});
  // A size of 0 means the box runs to the data's end: 11 bytes minus the 8-byte header leaves 3.
  d.insert(d.end(), {0, 0, 0, 0, 'r', 'e', 's', 't', 1, 2, 3});
  std::string seen;
  EXPECT_EQ(c::for_each_box(d, [&](const c::Box& b) {
              seen += std::string(b.type) + ":" + std::to_string(b.payload.size()) + ",";
              return true;
            }),
            c::WalkEnd::End);
  EXPECT_EQ(seen, "ftyp:1,larg:1,rest:3,");
  // A size of 4 is below the 8-byte header, which is Invalid, while 99 past the end is Truncated.
  const Bytes small = {0, 0, 0, 4, 'b', 'a', 'd', '!'};
  EXPECT_EQ(c::for_each_box(small, [](const c::Box&) { return true; }), c::WalkEnd::Invalid);
  const Bytes big = {0, 0, 0, 99, 'b', 'i', 'g', '!'};
  EXPECT_EQ(c::for_each_box(big, [](const c::Box&) { return true; }), c::WalkEnd::Truncated);
}

TEST(Walkers, RiffChunksArePaddedToEvenSizes) {
  const Bytes d = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'A', 'B', 'C', 'D', 3, 0, 0, 0, 1, 2, 3, 0,
                   'E', 'X', 'I', 'F', 1, 0, 0, 0, 7};
  std::string seen;
  // The walk starts at offset 12, past the RIFF header and the WEBP form type. ABCD's odd size of
  // 3 is followed by a pad byte before EXIF.
  EXPECT_EQ(c::for_each_riff_chunk(
                d, [&](const c::RiffChunk& k) { return seen += std::string(k.fourcc) + std::to_string(k.data.size()), true; },
                12),
            c::WalkEnd::End);  // the last pad byte may be missing
  EXPECT_EQ(seen, "ABCD3EXIF1");
}

TEST(Walkers, TiffDirectoriesInBothOrders) {
  for (bool big : {false, true}) {
    // Each header points the first directory at offset 8, straight after the header.
    Bytes t = big ? Bytes{'M', 'M', 0, 42, 0, 0, 0, 8} : Bytes{'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](uint16_t v) { big ? t.insert(t.end(), {uint8_t(v >> 8), uint8_t(v)}) : t.insert(t.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) t.push_back(uint8_t(v >> (big ? 24 - 8 * i : 8 * i)));
    };
    // Writes one entry: tag 0x0112, type 3, count 1, and value 6 in the first two bytes of the
    // 4-byte value field, followed by a next-directory offset of 0.
    u16(1);
    u16(0x0112);
    u16(3);
    u32(1);
    u16(6);
    u16(0);
    u32(0);
    const auto tiff = c::Tiff::open(t);
    ASSERT_TRUE(tiff);
    std::vector<uint16_t> tags;
    EXPECT_TRUE(tiff->for_each_entry(tiff->first_directory(), [&](const c::TiffEntry& e) {
      tags.push_back(e.tag);
      // e.offset is the entry's start, and its value field begins 8 bytes in, after the tag, type
      // and count.
      EXPECT_EQ(tiff->u16(e.offset + 8), 6);
      return true;
    }));
    EXPECT_EQ(tags, std::vector<uint16_t>{0x0112});
    EXPECT_EQ(tiff->next_directory(tiff->first_directory()), 0u);
    // A directory at the last byte has no room for its entry count, so the walk reports failure.
    EXPECT_FALSE(tiff->for_each_entry(uint32_t(t.size()) - 1, [](const c::TiffEntry&) { return true; }));
  }
  // 43 is not the magic number 42, and a 4-byte input is shorter than the 8-byte header.
  EXPECT_FALSE(c::Tiff::open(Bytes{'I', 'I', 43, 0, 8, 0, 0, 0}));
  EXPECT_FALSE(c::Tiff::open(Bytes{'I', 'I', 42, 0}));
}

}  // namespace
