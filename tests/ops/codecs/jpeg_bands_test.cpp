// JPEGs go through the library a band of rows at a time, converted on the
// pool around it. Both directions must give exactly what the whole-image
// roads give: the float decoder the floats of the decoded samples (every
// colour model, every orientation, sizes that are no multiple of a band, one
// thread or many), the row encoder the same file byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "ops/codecs/codec.h"
#include "ops/codecs/io.h"
#include "ops/image_fixtures.h"
#include "ops/tiff_block.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace codec = ops::codec;

// Samples with detail at every scale, so that the DCT has work everywhere.
Bytes bands_pattern(uint32_t w, uint32_t h, int comps) {
  Bytes s(size_t(w) * h * comps);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c)
        s[(size_t(y) * w + x) * comps + c] = uint8_t((x * (3 + c) + y * (5 + 2 * c) + (x * y) % 37) & 0xFF);
  return s;
}

// A JPEG of the pattern (one flat level when `flat`) in `space`.
Bytes library_jpeg(uint32_t w, uint32_t h, J_COLOR_SPACE space, bool adobe = true, bool flat = false) {
  const int comps = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
  const Bytes s = flat ? Bytes(size_t(w) * h * comps, 90) : bands_pattern(w, h, comps);
  return fixtures::make_jpeg(w, h, space, s, 85, adobe);
}

// The same file with an APP1 EXIF block saying `orientation`.
Bytes with_orientation(const Bytes& j, int orientation) {
  tiffblock::Writer w(true);
  auto ifd0 = std::make_shared<tiffblock::Ifd>();
  ifd0->entries = {w.short1(0x0112, uint16_t(orientation))};
  return fixtures::with_exif(j, w.build({ifd0}));
}

bool same_floats(const ops::RgbaFloatImage& a, const ops::RgbaFloatImage& b) {
  return a.width == b.width && a.height == b.height && a.data.size() == b.data.size() &&
         std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

// Both readers, straight to floats, against to_float of their samples.
void expect_same_as_samples(const Bytes& j, const std::string& what) {
  SCOPED_TRACE(what);
  for (bool rgb_reader : {false, true}) {
    const codec::DecodeResult samples = rgb_reader ? codec::decode_jpeg_rgb8(j) : codec::decode_jpeg(j);
    for (int threads : {1, 8}) {
      const auto img = quiba::pool::with_threads(threads, [&] { return codec::decode_jpeg_float(j, rgb_reader); });
      ASSERT_EQ(img.ok(), samples.ok()) << (rgb_reader ? "rgb reader" : "pixels");
      if (!samples.ok()) {
        EXPECT_EQ(img.error(), samples.error());
        continue;
      }
      EXPECT_TRUE(same_floats(img.value(), codec::to_float(samples.value())))
          << (rgb_reader ? "rgb reader, " : "pixels, ") << threads << " threads";
    }
  }
}

TEST(JpegBands, FloatDecodingMatchesTheSamplesInEveryColourModel) {
  struct Case {
    const char* name;
    uint32_t w, h;
    J_COLOR_SPACE space;
    bool adobe;
  };
  const Case cases[] = {
      {"rgb, 9 bands and a short one", 173, 133, JCS_RGB, true},
      {"rgb, one row", 45, 1, JCS_RGB, true},
      {"rgb, exactly two bands", 40, 32, JCS_RGB, true},
      {"grey", 61, 50, JCS_GRAYSCALE, true},
      {"cmyk, Adobe's inverted form", 37, 41, JCS_CMYK, true},
      {"cmyk, plain", 37, 41, JCS_CMYK, false},
  };
  for (const Case& c : cases) expect_same_as_samples(library_jpeg(c.w, c.h, c.space, c.adobe), c.name);
}

// A large flat image needs so few bytes that the float decoder leaves it to
// the growing samples (a file cut short then costs only the rows it holds):
// the same values either way.
TEST(JpegBands, SparseFilesDecodeThroughTheSamples) {
  const Bytes flat = library_jpeg(2100, 2100, JCS_GRAYSCALE, true, true);
  ASSERT_GT(2100u * 2100u / flat.size(), 64u);
  expect_same_as_samples(flat, "flat 2100 x 2100");
}

TEST(JpegBands, FloatDecodingTurnsEveryOrientationUpright) {
  const Bytes rgb = library_jpeg(53, 37, JCS_RGB);
  const Bytes grey = library_jpeg(29, 43, JCS_GRAYSCALE);
  for (int o = 1; o <= 8; ++o) {
    expect_same_as_samples(with_orientation(rgb, o), "rgb orientation " + std::to_string(o));
    expect_same_as_samples(with_orientation(grey, o), "grey orientation " + std::to_string(o));
  }
}

TEST(JpegBands, DamagedFilesFailAsTheSampleDecoderDoes) {
  const Bytes whole = library_jpeg(173, 133, JCS_RGB);
  // Cut inside the scan (the rows of later bands are missing), inside the
  // header, and right after the start marker.
  for (size_t keep : {whole.size() / 2, size_t(200), size_t(3)})
    expect_same_as_samples(Bytes(whole.begin(), whole.begin() + long(keep)), "cut at " + std::to_string(keep));
  const auto r = ops::io::read_image_from_bytes(Bytes(whole.begin(), whole.begin() + long(whole.size() / 2)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "decode failed: Premature end of JPEG file");
}

TEST(JpegBands, RowEncoderWritesTheSameFileAsTheWholeImageEncoder) {
  for (uint32_t h : {1u, 16u, 17u, 133u}) {
    const uint32_t w = 71;
    const Bytes rgb = bands_pattern(w, h, 3);
    const codec::EncodeResult whole = codec::encode_jpeg_rgb(rgb.data(), w, h, 90);
    ASSERT_TRUE(whole.ok()) << whole.error();
    const codec::RgbRows rows = [&](uint32_t y0, uint32_t y1, uint8_t* out) {
      std::memcpy(out, rgb.data() + size_t(y0) * w * 3, size_t(y1 - y0) * w * 3);
    };
    for (int threads : {1, 8}) {
      const auto banded = quiba::pool::with_threads(threads, [&] { return codec::encode_jpeg_rows(w, h, 90, rows); });
      ASSERT_TRUE(banded.ok()) << banded.error();
      EXPECT_EQ(banded.value(), whole.value()) << h << " rows, " << threads << " threads";
    }
  }
  EXPECT_EQ(codec::encode_jpeg_rows(70000, 2, 90, [](uint32_t, uint32_t, uint8_t*) {}).error(),
            "image too large for JPEG (at most 65500 pixels per side)");
}

}  // namespace
