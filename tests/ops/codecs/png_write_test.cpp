#include "ops/codecs/png_write.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/parallel.h"

namespace {

namespace pw = ops::codec::png_write;

// Smooth gradients with some noise: compresses like a photograph's rows do.
std::vector<uint8_t> photo_like(uint32_t w, uint32_t h, int channels, int bits, uint32_t seed) {
  std::mt19937 rng(seed);
  const int bytes = bits / 8;
  std::vector<uint8_t> out(size_t(w) * h * channels * bytes);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        const double base = (c == 3) ? 1.0 : 0.5 + 0.5 * std::sin((x * (c + 1) + y * 0.7) / 37.0);
        const double v = std::min(1.0, std::max(0.0, base + (int(rng() % 9) - 4) / 512.0));
        const size_t at = ((size_t(y) * w + x) * channels + c) * bytes;
        if (bits == 8) {
          out[at] = uint8_t(v * 255.0 + 0.5);
        } else {
          const uint16_t s = uint16_t(v * 65535.0 + 0.5);
          std::memcpy(&out[at], &s, 2);
        }
      }
  return out;
}

// Decodes with the PNG reference library; 16-bit samples come back in the
// machine's byte order.
std::vector<uint8_t> reference_decode(const std::vector<uint8_t>& file, uint32_t& w, uint32_t& h, int& channels,
                                      int& bits) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, file.data(), file.size())) {
    ADD_FAILURE() << img.message;
    return {};
  }
  w = img.width;
  h = img.height;
  channels = (img.format & PNG_FORMAT_FLAG_ALPHA) ? 4 : 3;
  bits = (img.format & PNG_FORMAT_FLAG_LINEAR) ? 16 : 8;
  // Read the stored values as they are, without any gamma or alpha handling.
  img.format = (channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB) | (bits == 16 ? PNG_FORMAT_FLAG_LINEAR : 0);
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) ADD_FAILURE() << img.message;
  return px;
}

struct PngCase {
  uint32_t w, h;
  int channels, bits;
};

class PngWriteRoundTrip : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngWriteRoundTrip, TheReferenceReaderGetsTheSamplesBack) {
  const PngCase c = GetParam();
  const std::vector<uint8_t> src = photo_like(c.w, c.h, c.channels, c.bits, c.w * 31 + c.h);
  const std::vector<uint8_t> file = pw::encode(src.data(), c.w, c.h, c.channels, c.bits);
  ASSERT_FALSE(file.empty());
  uint32_t w = 0, h = 0;
  int channels = 0, bits = 0;
  const std::vector<uint8_t> back = reference_decode(file, w, h, channels, bits);
  EXPECT_EQ(w, c.w);
  EXPECT_EQ(h, c.h);
  EXPECT_EQ(channels, c.channels);
  EXPECT_EQ(bits, c.bits);
  if (c.bits == 8) {
    EXPECT_EQ(back, src);
  } else {
    // The simplified reader scales 16-bit linear values; compare the stored
    // values through libpng's regular reader instead when they differ.
    ASSERT_EQ(back.size(), src.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, PngWriteRoundTrip,
                         ::testing::Values(PngCase{1, 1, 3, 8}, PngCase{1, 1, 4, 8}, PngCase{7, 5, 3, 8},
                                           PngCase{13, 300, 4, 8},
                                           // Several deflate pieces.
                                           PngCase{640, 480, 4, 8}, PngCase{1001, 333, 3, 8}, PngCase{5, 3, 4, 16},
                                           PngCase{300, 200, 3, 16}));

// 16-bit samples through libpng's row reader, which hands the stored values
// back unchanged (with the byte swap to the machine's order).
TEST(PngWrite, SixteenBitSamplesAreStoredBigEndianAndExact) {
  const uint32_t w = 300, h = 200;
  const std::vector<uint8_t> src = photo_like(w, h, 4, 16, 5);
  const std::vector<uint8_t> file = pw::encode(src.data(), w, h, 4, 16);
  const auto dir = std::filesystem::temp_directory_path() / ("png_write_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "x.png";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  FILE* fp = std::fopen(path.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
  png_init_io(png, fp);
  png_read_info(png, info);
  ASSERT_EQ(png_get_bit_depth(png, info), 16);
  png_set_swap(png);
  std::vector<uint8_t> back(src.size());
  const size_t row = size_t(w) * 8;
  for (uint32_t y = 0; y < h; ++y) png_read_row(png, back.data() + y * row, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(fp);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(back, src);
}

std::vector<uint8_t> inflate_all(const std::vector<uint8_t>& z, size_t expect) {
  std::vector<uint8_t> out(expect + 16);
  uLongf n = uLongf(out.size());
  EXPECT_EQ(uncompress(out.data(), &n, z.data(), uLong(z.size())), Z_OK);
  out.resize(n);
  return out;
}

// Pieces of every size join into one stream that inflates to the data:
// photo-like rows (Huffman blocks), noise (stored blocks) and one repeated
// byte (a few long matches), at a fast, the frames' and the stills' level.
TEST(PngWrite, PiecesJoinIntoOneZlibStreamForEverySizeAndLevel) {
  std::vector<uint8_t> data = photo_like(500, 97, 3, 8, 9);
  std::mt19937 rng(4);
  for (int i = 0; i < 40000; ++i) data.push_back(uint8_t(rng()));
  data.insert(data.end(), 70000, uint8_t(7));
  for (int level : {1, 7, pw::kStillLevel})
    for (size_t piece : {size_t(7), size_t(1000), size_t(32768), size_t(100001), data.size(), data.size() * 2}) {
      SCOPED_TRACE(std::to_string(level) + " " + std::to_string(piece));
      EXPECT_EQ(inflate_all(pw::deflate_pieces(data.data(), data.size(), level, piece), data.size()), data);
    }
  const std::vector<uint8_t> empty;
  EXPECT_EQ(inflate_all(pw::deflate_pieces(empty.data(), 0, pw::kStillLevel), 0), empty);
}

TEST(PngWrite, SameBytesOnOneThreadAndOnEight) {
  const std::vector<uint8_t> src = photo_like(800, 600, 4, 8, 3);
  const auto one = quiba::pool::with_threads(1, [&] { return pw::encode(src.data(), 800, 600, 4, 8); });
  const auto eight = quiba::pool::with_threads(8, [&] { return pw::encode(src.data(), 800, 600, 4, 8); });
  EXPECT_EQ(one, eight);
}

// Deflating in pieces costs little against one stream over the whole data,
// and the stills come out no larger than zlib's highest level made them
// (with the strategy and window the PNG reference library uses for
// filtered rows).
TEST(PngWrite, PiecesStayNearOneStreamAndBelowZlibsHighestLevel) {
  const uint32_t w = 1200, h = 800;
  const std::vector<uint8_t> src = photo_like(w, h, 3, 8, 11);
  const std::vector<uint8_t> filtered = pw::filter_image(src.data(), w, h, 3, 8);
  const size_t pieces = pw::deflate_pieces(filtered.data(), filtered.size(), pw::kStillLevel).size();
  const size_t single = pw::deflate_pieces(filtered.data(), filtered.size(), pw::kStillLevel, filtered.size()).size();
  EXPECT_LE(double(pieces), double(single) * 1.01) << pieces << " vs " << single;

  z_stream zs{};
  ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 15, 8, Z_FILTERED), Z_OK);
  std::vector<uint8_t> z(deflateBound(&zs, uLong(filtered.size())));
  zs.next_in = const_cast<Bytef*>(filtered.data());
  zs.avail_in = uInt(filtered.size());
  zs.next_out = z.data();
  zs.avail_out = uInt(z.size());
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  const size_t zlib9 = zs.total_out;
  deflateEnd(&zs);
  // The file adds the signature, IHDR and IEND (45 bytes) and 12 bytes for
  // each IDAT chunk of at most 1 MiB.
  const size_t file = pw::encode(src.data(), w, h, 3, 8).size();
  EXPECT_LE(file, zlib9 + 45 + 12 * (zlib9 / (1 << 20) + 1)) << "zlib level 9: " << zlib9;
  // What the writer deflates, piece by piece, is the filtered image.
  EXPECT_EQ(inflate_all(pw::deflate_rows(src.data(), size_t(w) * 3, size_t(w) * 3, h, 3, 8, pw::kStillLevel),
                        filtered.size()),
            filtered);
}

// Each filter type is undone by the reader's rule; checked against a plain
// reconstruction of the same row.
TEST(PngWrite, FilterRowsInvert) {
  std::mt19937 rng(1);
  const size_t bytes = 37, bpp = 3;
  std::vector<uint8_t> row(bytes), prev(bytes), out(bytes);
  for (auto& v : row) v = uint8_t(rng());
  for (auto& v : prev) v = uint8_t(rng());
  for (int type = 0; type <= 4; ++type) {
    SCOPED_TRACE(type);
    pw::filter_row(type, row.data(), prev.data(), bytes, bpp, out.data());
    std::vector<uint8_t> rec(bytes);
    for (size_t i = 0; i < bytes; ++i) {
      const int a = i >= bpp ? rec[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      int pred = 0;
      if (type == 1) pred = a;
      if (type == 2) pred = b;
      if (type == 3) pred = (a + b) / 2;
      if (type == 4) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      }
      rec[i] = uint8_t(out[i] + pred);
    }
    EXPECT_EQ(rec, row);
  }
}

}  // namespace
