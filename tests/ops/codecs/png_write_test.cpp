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

struct Case {
  uint32_t w, h;
  int channels, bits;
};

class PngWriteRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(PngWriteRoundTrip, TheReferenceReaderGetsTheSamplesBack) {
  const Case c = GetParam();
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
                         ::testing::Values(Case{1, 1, 3, 8}, Case{1, 1, 4, 8}, Case{7, 5, 3, 8},
                                           Case{13, 300, 4, 8},
                                           // Several 256 KiB deflate blocks.
                                           Case{640, 480, 4, 8}, Case{1001, 333, 3, 8}, Case{5, 3, 4, 16},
                                           Case{300, 200, 3, 16}));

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

TEST(PngWrite, BlocksJoinIntoOneZlibStreamForEveryBlockSize) {
  const std::vector<uint8_t> data = photo_like(500, 97, 3, 8, 9);
  for (size_t block : {size_t(1), size_t(1000), size_t(32768), size_t(32769), size_t(100000), data.size(),
                       data.size() * 2}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(inflate_all(pw::deflate_blocks(data, block), data.size()), data);
  }
  const std::vector<uint8_t> empty;
  EXPECT_EQ(inflate_all(pw::deflate_blocks(empty), 0), empty);
}

TEST(PngWrite, SameBytesOnOneThreadAndOnEight) {
  const std::vector<uint8_t> src = photo_like(800, 600, 4, 8, 3);
  const auto one = quiba::pool::with_threads(1, [&] { return pw::encode(src.data(), 800, 600, 4, 8); });
  const auto eight = quiba::pool::with_threads(8, [&] { return pw::encode(src.data(), 800, 600, 4, 8); });
  EXPECT_EQ(one, eight);
}

// Priming each block with the window before it keeps the parallel stream
// within 1 % of one deflate over the whole data.
TEST(PngWrite, ParallelBlocksStayWithinOnePercentOfOneStream) {
  const uint32_t w = 1200, h = 800;
  const std::vector<uint8_t> src = photo_like(w, h, 3, 8, 11);
  const std::vector<uint8_t> filtered = pw::filter_image(src.data(), w, h, 3, 8);
  const size_t parallel = pw::deflate_blocks(filtered).size();
  const size_t single = pw::deflate_blocks(filtered, filtered.size()).size();
  EXPECT_LE(double(parallel), double(single) * 1.01) << parallel << " vs " << single;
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
