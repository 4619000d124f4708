// Damaged input: every decoder must refuse truncated and empty files with an
// error text, survive bit flips without crashing, and refuse sizes that would
// need absurd memory before allocating for them. Run these under
// AddressSanitizer too (-DQUIBA_SANITIZE=ON).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <random>

#include "base/memory.h"
#include "common/in_child.h"
#include "common/sanitizer_pass.h"
#include "ops/image_fixtures.h"
#include "ops/codecs/codec.h"
#include "ops/codecs/io.h"

namespace {

using fixtures::Bytes;
using Decoder = std::function<std::string(const Bytes&)>;  // error text, empty on success

Bytes robust_pattern(int w, int h) {
  Bytes p;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.insert(p.end(), {uint8_t(x * 31), uint8_t(y * 29), uint8_t(x ^ y), uint8_t(200 + x)});
  return p;
}

Bytes robust_data_file(const std::string& name) {
  return fixtures::read_all(std::string(QUIBA_SOURCE_DIR) + "/tests/ops/data/" + name);
}

std::string via_bytes(const Bytes& b) {
  auto r = ops::io::read_image_from_bytes(b);
  if (r.ok()) {
    // A success must be a consistent image.
    EXPECT_EQ(r.value().data.size(), size_t(r.value().width) * r.value().height * 4);
    EXPECT_GT(r.value().width, 0u);
  }
  return r.error();
}

std::string via_tiff(const Bytes& b) { return ops::codec::decode_tiff_rgb8(b).error(); }
std::string via_jpeg_rgb(const Bytes& b) { return ops::codec::decode_jpeg_rgb8(b).error(); }

struct Sample {
  std::string name;
  Bytes file;
  Decoder decode;
  // Prefixes at least this long may decode (the first image is complete and
  // only trailing structure is missing); shorter ones must fail.
  size_t may_succeed_from;
};

std::vector<Sample> samples() {
  std::vector<Sample> s;
  const Bytes rgba = robust_pattern(8, 6);
  Bytes rgb;
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
  auto add = [&](std::string name, Bytes file, Decoder d, size_t from_end = 0) {
    const size_t n = file.size();
    s.push_back({std::move(name), std::move(file), std::move(d), n - from_end});
  };
  add("png rgba", fixtures::make_png(8, 6, 8, 6, rgba), via_bytes);
  Bytes rgb16;
  for (uint8_t v : rgb) rgb16.insert(rgb16.end(), {v, uint8_t(255 - v)});
  add("png 16-bit", fixtures::make_png(8, 6, 16, 2, rgb16), via_bytes);
  add("png palette", fixtures::make_png(8, 6, 8, 3, Bytes(48, 1), {{"PLTE", {1, 2, 3, 4, 5, 6}}}), via_bytes);
  auto jpeg = ops::codec::encode_jpeg_rgb(rgb.data(), 8, 6, 85);
  add("jpeg", jpeg.value(), via_bytes);
  add("jpeg rgb reader", jpeg.value(), via_jpeg_rgb);
  std::vector<GifColorType> colors;
  std::vector<uint8_t> idx;
  for (int i = 0; i < 48; ++i) idx.push_back(uint8_t(i % 16));
  for (int i = 0; i < 16; ++i) colors.push_back({uint8_t(i * 16), uint8_t(255 - i), uint8_t(i)});
  // The trailer byte after the first image is not needed to show it.
  add("gif", fixtures::make_gif(8, 6, idx, colors, 3), via_bytes, 1);
  add("webp lossless", fixtures::make_webp(8, 6, rgba, true), via_bytes);
  add("webp lossy", fixtures::make_webp(8, 6, rgba, false), via_bytes);
  for (const char* f : {"bmp_24bit.bmp", "bmp_rle8.bmp", "bmp_565.bmp", "bmp_32bit_alpha.bmp", "bmp_1bit.bmp",
                        "bmp_4bit.bmp", "icon_32bit.ico"})
    add(f, robust_data_file(f), via_bytes);
  fixtures::TempDir dir;
  add("tiff", fixtures::make_tiff_rgba(dir.file("t.tiff"), 8, 6, rgba), via_tiff);
  return s;
}

TEST(DecoderRobustness, IntactSamplesDecode) {
  for (const Sample& s : samples()) EXPECT_EQ(s.decode(s.file), "") << s.name;
}

TEST(DecoderRobustness, TruncatedAndEmptyFilesAreRefused) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    for (size_t n = 0; n < s.file.size(); ++n) {
      Bytes cut(s.file.begin(), s.file.begin() + n);
      const std::string err = s.decode(cut);
      if (n < s.may_succeed_from) {
        EXPECT_NE(err, "") << "prefix of " << n << " of " << s.file.size() << " bytes";
      }
    }
  }
}

// Every bit of every byte; the sanitizer pass flips two of each byte's bits,
// a low and a high one turning with its position.
TEST(DecoderRobustness, BitFlipsNeverCrash) {
  const bool fewer = quiba_test::sanitizer_pass();
  size_t refused = 0, total = 0;
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    Bytes b = s.file;
    for (size_t i = 0; i < b.size(); ++i)
      for (int bit = 0; bit < 8; ++bit) {
        if (fewer && bit != int(i % 4) && bit != 4 + int((i / 4) % 4)) continue;
        b[i] ^= uint8_t(1 << bit);
        refused += s.decode(b).empty() ? 0 : 1;
        ++total;
        b[i] ^= uint8_t(1 << bit);
      }
  }
  // Many flips only change pixel values; many others must be noticed.
  EXPECT_GT(refused, total / 10);
}

TEST(DecoderRobustness, EmptyInputThroughEveryDecoder) {
  using namespace ops::codec;
  for (auto* f : {decode_png, decode_jpeg, decode_jpeg_rgb8, decode_gif, decode_webp, decode_bmp, decode_ico,
                  decode_tiff_rgb8})
    EXPECT_NE(f({}).error(), "");
}

// ---- sizes beyond the limit ----

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

void expect_refused_quickly(const std::string& err, const char* what) {
  EXPECT_NE(err.find("exceed the limit"), std::string::npos) << what << ": " << err;
}

TEST(DecoderLimits, AbsurdDimensionsAreRefusedBeforeAllocating) {
  // PNG: 2^20 x 2^20 pixels with a one-row IDAT.
  {
    Bytes png = fixtures::png_signature();
    fixtures::png_chunk(png, "IHDR", fixtures::ihdr(1u << 20, 1u << 20, 8, 6));
    fixtures::png_chunk(png, "IDAT", fixtures::zlib_compress(Bytes(16, 0)));
    fixtures::png_chunk(png, "IEND", {});
    expect_refused_quickly(ops::codec::decode_png(png).error(), "png");
  }
  // PNG within the pixel limit but far more than its data can fill.
  {
    Bytes png = fixtures::png_signature();
    fixtures::png_chunk(png, "IHDR", fixtures::ihdr(16000, 16000, 8, 6));
    fixtures::png_chunk(png, "IDAT", fixtures::zlib_compress(Bytes(64, 0)));
    fixtures::png_chunk(png, "IEND", {});
    EXPECT_NE(ops::codec::decode_png(png).error().find("too short"), std::string::npos);
  }
  // BMP: 100000 x 100000, 24 bits.
  {
    Bytes bmp = {'B', 'M'};
    for (uint32_t v : {0u, 0u, 54u, 40u, 100000u, 100000u}) {
      Bytes x = le32(v);
      bmp.insert(bmp.end(), x.begin(), x.end());
    }
    bmp.insert(bmp.end(), {1, 0, 24, 0});
    bmp.resize(54 + 16, 0);
    expect_refused_quickly(ops::codec::decode_bmp(bmp).error(), "bmp");
  }
  // BMP within the limit whose pixel data is missing: refused before allocating.
  {
    Bytes bmp = {'B', 'M'};
    for (uint32_t v : {0u, 0u, 54u, 40u, 10000u, 10000u}) {
      Bytes x = le32(v);
      bmp.insert(bmp.end(), x.begin(), x.end());
    }
    bmp.insert(bmp.end(), {1, 0, 24, 0});
    bmp.resize(54 + 16, 0);
    EXPECT_EQ(ops::codec::decode_bmp(bmp).error(), "truncated pixel data");
  }
  // GIF: a 65535 x 65535 screen.
  {
    std::vector<GifColorType> colors = {{0, 0, 0}, {1, 1, 1}};
    expect_refused_quickly(ops::codec::decode_gif(fixtures::make_gif(1, 1, {0}, colors, -1, 65535, 65535)).error(),
                           "gif");
  }
  // JPEG: frame header of 65500 x 65500.
  {
    Bytes rgb(8 * 8 * 3, 9);
    Bytes j = ops::codec::encode_jpeg_rgb(rgb.data(), 8, 8, 80).value();
    for (size_t i = 2; i + 8 < j.size(); ++i)
      if (j[i] == 0xFF && j[i + 1] == 0xC0) {
        j[i + 5] = 0xFF; j[i + 6] = 0xDC;  // height
        j[i + 7] = 0xFF; j[i + 8] = 0xDC;  // width
        break;
      }
    expect_refused_quickly(ops::codec::decode_jpeg(j).error(), "jpeg");
  }
  // TIFF: 100000 x 100000 header without data.
  {
    Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
      t.insert(t.end(), {uint8_t(tag), uint8_t(tag >> 8), uint8_t(type), uint8_t(type >> 8)});
      Bytes c = le32(count), v = le32(value);
      t.insert(t.end(), c.begin(), c.end());
      t.insert(t.end(), v.begin(), v.end());
    };
    t.insert(t.end(), {8, 0});
    entry(256, 4, 1, 100000);
    entry(257, 4, 1, 100000);
    entry(258, 3, 1, 8);
    entry(262, 3, 1, 1);
    entry(273, 4, 1, 200);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, 100000);
    entry(279, 4, 1, 10);
    t.insert(t.end(), {0, 0, 0, 0});
    t.resize(240, 0);
    EXPECT_NE(ops::codec::decode_tiff_rgb8(t).error(), "");
  }
}

// An encoder that runs out of memory while its output grows fails with a
// message and frees what it had exactly once: noise written with little
// address space left beside it.
TEST(EncoderLimits, AJpegWhoseOutputCannotGrowFailsCleanly) {
  // The sanitizer's allocator does not work under an address-space limit;
  // the normal pass checks this.
  if (quiba_test::sanitizer_pass()) GTEST_SKIP() << "not under the sanitizer";
  constexpr uint32_t kSide = 1500;
  std::vector<uint8_t> rgb(size_t(kSide) * kSide * 3);
  std::mt19937 gen(5);
  for (uint8_t& v : rgb) v = uint8_t(gen());
  const quiba_test::ChildEnd end = quiba_test::in_child([&] {
    const uint64_t room = quiba::address_space_in_use() + (uint64_t(3) << 20);
    const struct rlimit lim {room, room};
    if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(3);
    const auto jpeg = ops::codec::encode_jpeg_rgb(rgb.data(), kSide, kSide, 100);
    ::_exit(jpeg.ok() ? 2 : 0);
  });
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status) << ": " << end.err;
  if (WEXITSTATUS(end.status) == 3) GTEST_SKIP() << "cannot set an address-space limit here";
  if (WEXITSTATUS(end.status) == 2) GTEST_SKIP() << "the output fitted after all";
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
}

}  // namespace
