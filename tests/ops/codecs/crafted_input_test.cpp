// Hostile files of a few dozen bytes whose headers declare huge images: every
// decoder refuses them with its truncation text before allocating for the
// declared size, while honest files of moderate size still decode. Memory
// figures for these live in the benchmark, not here.
#include <gtest/gtest.h>
#include <gif_lib.h>

#include <cstring>
#include <functional>

#include "ops/image_fixtures.h"
#include "ops/codecs/codec.h"
#include "ops/codecs/io.h"
#include "ops/meta/icc.h"

namespace {

using fixtures::Bytes;
namespace codec = ops::codec;

void put_le(Bytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// "BM", file size, reserved, pixel offset; then the DIB header.
Bytes bmp_file_header(uint32_t pixel_offset) {
  Bytes b = {'B', 'M'};
  put_le(b, 0, 4);
  put_le(b, 0, 4);
  put_le(b, pixel_offset, 4);
  return b;
}

// A 16-byte DIB header: size, width, height, planes, bit count.
Bytes dib16(uint32_t w, uint32_t h, uint16_t bpp) {
  Bytes b;
  put_le(b, 16, 4);
  put_le(b, w, 4);
  put_le(b, h, 4);
  put_le(b, 1, 2);
  put_le(b, bpp, 2);
  return b;
}

Bytes crafted_cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The headers and palette of a 16384 x 16384 RLE8 bitmap, without any stream.
Bytes huge_rle_bitmap_headers() {
  Bytes rle = bmp_file_header(14 + 40 + 1024);
  put_le(rle, 40, 4);
  put_le(rle, 16384, 4);
  put_le(rle, 16384, 4);
  put_le(rle, 1, 2);
  put_le(rle, 8, 2);
  put_le(rle, 1, 4);  // RLE8
  rle.resize(14 + 40 + 1024, 0);
  return rle;
}

// An icon file whose one entry holds `image`.
Bytes ico_holding(const Bytes& image, uint8_t w, uint8_t h) {
  Bytes b = {0, 0, 1, 0, 1, 0, w, h, 0, 0, 1, 0, 8, 0};
  put_le(b, uint32_t(image.size()), 4);
  put_le(b, 22, 4);
  return crafted_cat(b, image);
}

TEST(CraftedBmp, SixteenByteHeaderEndingTheFileIsRefusedWithoutReadingPastIt) {
  // The file ends right after the header: the colour count that longer
  // headers carry at offset 32 is not there to read.
  const Bytes bmp = crafted_cat(bmp_file_header(30), dib16(2, 2, 8));
  ASSERT_EQ(bmp.size(), 30u);
  EXPECT_EQ(codec::decode_bmp(bmp).error(), "truncated color palette");
  const Bytes dib = dib16(2, 2, 8);
  EXPECT_EQ(codec::decode_ico(ico_holding(dib, 2, 1)).error(), "truncated color palette");
}

TEST(CraftedBmp, SixteenByteHeaderWithPaletteDecodes) {
  // 1 bit per pixel, two palette entries (B, G, R, 0), two rows of 4 bytes.
  Bytes palette = {0, 0, 255, 0, 255, 0, 0, 0};  // red, blue
  const Bytes rows = {0x40, 0, 0, 0, 0x80, 0, 0, 0};  // bottom row: 0 1; top row: 1 0
  Bytes bmp = crafted_cat(crafted_cat(crafted_cat(bmp_file_header(38), dib16(2, 2, 1)), palette), rows);
  codec::DecodeResult r = codec::decode_bmp(bmp);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value().channels, 3);
  const Bytes expect = {0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0, 255};
  EXPECT_EQ(r.value().s8, expect);
}

TEST(CraftedSizes, HugeDeclaredSizesFailWithTheDecodersTruncationText) {
  const std::vector<GifColorType> colors = {{0, 0, 0}, {255, 255, 255}};
  // JPEG: an 8 x 8 file whose frame header says 16384 x 16384.
  Bytes jpeg;
  {
    Bytes rgb(8 * 8 * 3, 120);
    jpeg = codec::encode_jpeg_rgb(rgb.data(), 8, 8, 80).value();
    for (size_t i = 2; i + 8 < jpeg.size(); ++i)
      if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
        jpeg[i + 5] = 0x40; jpeg[i + 6] = 0x00;
        jpeg[i + 7] = 0x40; jpeg[i + 8] = 0x00;
        break;
      }
  }
  // WebP: a flat lossless 16 x 16 image whose header says 16383 x 16383.
  Bytes webp = fixtures::make_webp(16, 16, Bytes(16 * 16 * 4, 200), true);
  ASSERT_EQ(std::memcmp(webp.data() + 12, "VP8L", 4), 0);
  {
    const uint32_t bits = (16383u - 1) | ((16383u - 1) << 14) | (uint32_t(webp[24] >> 4 & 1) << 28);
    for (int i = 0; i < 4; ++i) webp[21 + i] = uint8_t(bits >> (8 * i));
  }
  // Animated WebP: a 16384 x 16384 canvas with one 1 x 1 frame.
  Bytes anim;
  {
    const Bytes one = fixtures::make_webp(1, 1, Bytes{9, 9, 9, 255}, true);
    const Bytes frame(one.begin() + 12, one.end());  // the VP8L chunk
    Bytes vp8x = {0x02, 0, 0, 0};
    put_le(vp8x, 16383, 3);
    put_le(vp8x, 16383, 3);
    Bytes anmf;
    for (uint32_t v : {0u, 0u, 0u, 0u, 100u}) put_le(anmf, v, 3);
    anmf.push_back(0);
    anmf = crafted_cat(anmf, frame);
    Bytes body = {'W', 'E', 'B', 'P'};
    auto chunk = [&](const char* tag, const Bytes& data) {
      body.insert(body.end(), tag, tag + 4);
      put_le(body, uint32_t(data.size()), 4);
      body = crafted_cat(body, data);
      if (data.size() & 1) body.push_back(0);
    };
    chunk("VP8X", vp8x);
    chunk("ANIM", Bytes{0, 0, 0, 0, 0, 0});
    chunk("ANMF", anmf);
    anim = {'R', 'I', 'F', 'F'};
    put_le(anim, uint32_t(body.size()), 4);
    anim = crafted_cat(anim, body);
  }
  // GIF: a 16384 x 16384 screen holding one 1 x 1 frame.
  const Bytes gif = fixtures::make_gif(1, 1, {0}, colors, -1, 16384, 16384);
  // RLE8 bitmap: 16384 x 16384 whose stream ends at once.
  Bytes rle = huge_rle_bitmap_headers();
  rle.insert(rle.end(), {0, 0, 0, 1});  // end of line, end of bitmap

  struct Case {
    const char* name;
    const Bytes& file;
    std::function<codec::DecodeResult(codec::Bytes)> decode;
    std::string truncation;
  } cases[] = {
      {"jpeg", jpeg, codec::decode_jpeg, "Premature end of JPEG file"},
      {"jpeg rgb8", jpeg, codec::decode_jpeg_rgb8, "Premature end of JPEG file"},
      {"webp", webp, codec::decode_webp, "unexpected end of WebP data"},
      {"animated webp", anim, codec::decode_webp, "unexpected end of WebP data"},
      {"gif", gif, codec::decode_gif, GifErrorString(D_GIF_ERR_EOF_TOO_SOON)},
      {"rle bmp", rle, codec::decode_bmp, "truncated RLE data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.file.size(), 1200u);
    ASSERT_TRUE(codec::read_header(c.file) || c.file == rle || c.file == gif);
    const codec::DecodeResult r = c.decode(c.file);
    EXPECT_EQ(r.error(), c.truncation);
    EXPECT_FALSE(r.ok());  // a refusal carries no samples at all
    // The general road answers the same reason.
    EXPECT_EQ(ops::io::read_image_from_bytes(c.file).error(), "decode failed: " + c.truncation);
  }
}

TEST(CraftedHeaders, SourceFactsComeFromTheHeadersWithoutDecodingPixels) {
  // Each declares far more than its data holds, so decoding fails; the facts
  // a load records (size, bit depth) come from the headers alone.
  std::vector<GifColorType> colors = {{0, 0, 0}, {255, 255, 255}};
  const Bytes gif = fixtures::make_gif(1, 1, {0}, colors, -1, 16384, 16384);
  const Bytes rle = huge_rle_bitmap_headers();
  // An icon holding a 64 x 64 24-bit bitmap (stored height doubled for the
  // mask) whose pixel rows are missing.
  Bytes dib;
  put_le(dib, 40, 4);
  put_le(dib, 64, 4);
  put_le(dib, 128, 4);
  put_le(dib, 1, 2);
  put_le(dib, 24, 2);
  dib.resize(40, 0);
  const Bytes ico = ico_holding(dib, 64, 64);
  struct Case {
    const char* name;
    const Bytes& file;
    codec::Format format;
    uint32_t width, height;
    uint8_t channels;
  } cases[] = {
      {"gif", gif, codec::Format::Gif, 16384, 16384, 4},
      {"rle bmp", rle, codec::Format::Bmp, 16384, 16384, 3},
      {"ico", ico, codec::Format::Ico, 64, 64, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(codec::decode_as(c.format, c.file).ok());
    const std::optional<codec::Header> h = codec::read_header(c.file);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->format, c.format);
    EXPECT_EQ(h->width, c.width);
    EXPECT_EQ(h->height, c.height);
    EXPECT_EQ(h->channels, c.channels);
    EXPECT_EQ(h->bits, 8);
    EXPECT_EQ(ops::icc::read_bytes(c.file).bit_depth, 8);
  }
  // Headers that do not parse give no facts.
  EXPECT_FALSE(codec::read_header(Bytes(gif.begin(), gif.begin() + 8)));
  EXPECT_FALSE(codec::read_header(bmp_file_header(14)));
  EXPECT_FALSE(codec::read_header(Bytes{0, 0, 1, 0, 0, 0}));
  EXPECT_FALSE(ops::icc::read_bytes(bmp_file_header(14)).bit_depth);
}

TEST(CraftedSizes, AvifDeclaringMoreThanItsDataFillsIsRefusedByTheDecoder) {
  const Bytes avif = fixtures::read_all(std::string(QUIBA_SOURCE_DIR) + "/tests/ops/data/flat_8192.avif");
  ASSERT_EQ(avif.size(), 1229u);
  const auto r = ops::io::read_image_from_bytes(avif);
  EXPECT_EQ(r.error().rfind("avif: decoder rejected the bitstream", 0), 0u) << r.error();
  EXPECT_FALSE(r.ok());  // a refusal carries no pixels at all
}

TEST(CraftedSizes, HonestFlatFilesAboveTheFloorStillDecode) {
  // 2100 x 2100 is above the floor; a flat colour compresses well, yet not
  // beyond what these codings reach.
  const uint32_t n = 2100;
  ASSERT_GT(uint64_t(n) * n, codec::kPlausibleFloor);
  Bytes rgb(size_t(n) * n * 3, 77);
  const Bytes jpeg = codec::encode_jpeg_rgb(rgb.data(), n, n, 90).value();
  codec::DecodeResult j = codec::decode_jpeg(jpeg);
  EXPECT_TRUE(j.ok()) << j.error() << " (" << jpeg.size() << " bytes)";
  Bytes rgba(size_t(n) * n * 4, 77);
  const Bytes lossy = fixtures::make_webp(int(n), int(n), rgba, false, 90);
  codec::DecodeResult w = codec::decode_webp(lossy);
  EXPECT_TRUE(w.ok()) << w.error() << " (" << lossy.size() << " bytes)";
  // A small frame on a moderate screen is within the floor.
  const std::vector<GifColorType> colors = {{0, 0, 0}, {255, 255, 255}};
  codec::DecodeResult g = codec::decode_gif(fixtures::make_gif(1, 1, {1}, colors, -1, 2000, 2000));
  ASSERT_TRUE(g.ok()) << g.error();
  EXPECT_EQ(g.value().width, 2000u);
}

}  // namespace
