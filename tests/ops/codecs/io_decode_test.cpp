/*
 * Tests the decoding side of the image I/O layer. read_image_from_bytes picks a decoder from the
 * content and returns an RGBA float image whose samples are the stored values divided by the
 * format's maximum. read_image first checks that the file exists and then lets the extension
 * choose the reader. Fixtures are built in memory by the fixtures helpers or loaded from the
 * committed BMP and ICO files, and expect_pixels compares a decoded image against 8-bit RGBA
 * bytes. Later tests cover the ICC colour readout, CMYK JPEG conversion and declared_size, which
 * reads size and MIME type from headers alone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ops/image_fixtures.h"
#include "ops/codecs/codec.h"
#include "ops/meta/icc.h"
#include "ops/codecs/io.h"

namespace {

using fixtures::Bytes;
using ops::io::read_image;
using ops::io::read_image_from_bytes;

// 4 x 3 RGBA test pattern with distinct values and one translucent pixel.
Bytes pattern_rgba() {
  // Samples are row-major with 4 bytes per pixel, so pixel (x, y) starts at (y * 4 + x) * 4. Only
  // pixel (3, 2), the last of 12, gets alpha 128.
  Bytes p;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      // Red steps by 60 per column (10, 70, 130, 190) and green by 100 per row (5, 105, 205), so
      // no two pixels share a colour and each can have its own GIF palette entry.
      p.push_back(uint8_t(x * 60 + 10));
      p.push_back(uint8_t(y * 100 + 5));
      p.push_back(uint8_t((x + y) * 30));
      p.push_back(x == 3 && y == 2 ? 128 : 255);
    }
  return p;
}

// Each sample is compared with byte / 255. The extra 1e-7 absorbs float rounding when tol is 0.
// Only rgba.size() samples are checked, so rgba should hold w * h * 4 bytes for the whole image to
// be covered.
void expect_pixels(const ops::RgbaFloatImage& img, uint32_t w, uint32_t h, const Bytes& rgba, float tol = 0.0f) {
  ASSERT_EQ(img.width, w);
  ASSERT_EQ(img.height, h);
  for (size_t i = 0; i < rgba.size(); ++i)
    ASSERT_NEAR(img.data[i], float(rgba[i]) / 255.0f, tol + 1e-7f) << "sample " << i;
}

// Keeps bytes 0..2 of each 4-byte pixel, turning RGBA into packed RGB for colour type 2 PNGs and
// RGB JPEG fixtures.
Bytes strip_alpha(const Bytes& rgba) {
  Bytes rgb;
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
  return rgb;
}

// Takes its argument by value and sets every alpha to 255, giving the expected output for sources
// that store no alpha.
Bytes opaque(Bytes rgba) {
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return rgba;
}

// An empty buffer is refused before any decoder is tried, with this exact message.
TEST(ReadImageFromBytes, EmptyBuffer) {
  EXPECT_EQ(read_image_from_bytes({}).error(), "read_image_from_bytes: empty buffer");
}

TEST(ReadImageFromBytes, DecodesEachFormatWithExactPixels) {
  const Bytes rgba = pattern_rgba();
  struct Case {
    const char* name;
    Bytes file;
    Bytes expect;
  };
  // The GIF gets a 12-entry palette holding each pattern pixel's colour, and pixel i points at
  // entry i. GIF has no partial alpha, so every expected alpha is 255 except at the transparent
  // index.
  std::vector<GifColorType> colors;
  std::vector<uint8_t> indices;
  Bytes gif_expect;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    colors.push_back({rgba[i], rgba[i + 1], rgba[i + 2]});
    indices.push_back(uint8_t(i / 4));
    gif_expect.insert(gif_expect.end(), {rgba[i], rgba[i + 1], rgba[i + 2], 255});
  }
  // Index 11 is pixel (3, 2), at 2 * 4 + 3, and its alpha byte sits at 11 * 4 + 3 = 47.
  gif_expect[11 * 4 + 3] = 0;  // index 11 is the transparent one
  // make_png's third and fourth arguments are the PNG bit depth and colour type: 6 is RGBA and 2
  // is RGB. An RGB PNG decodes with alpha 1.
  const std::vector<Case> cases = {
      {"png rgba", fixtures::make_png(4, 3, 8, 6, rgba), rgba},
      {"png rgb", fixtures::make_png(4, 3, 8, 2, strip_alpha(rgba)), opaque(rgba)},
      {"webp lossless", fixtures::make_webp(4, 3, rgba, true), rgba},
      {"gif", fixtures::make_gif(4, 3, indices, colors, 11), gif_expect},
  };
  for (const Case& c : cases) {
    // All cases share the same assertions, so the trace names the case behind any failure.
    SCOPED_TRACE(c.name);
    auto r = read_image_from_bytes(c.file);
    ASSERT_TRUE(r.ok()) << r.error();
    expect_pixels(r.value(), 4, 3, c.expect);
  }
}

TEST(ReadImageFromBytes, GreyPngRepeatsGreyAndIsOpaque) {
  // Colour type 0 is greyscale. Each grey byte is copied into R, G and B, and alpha is set to 1.
  auto r = read_image_from_bytes(fixtures::make_png(2, 1, 8, 0, {0, 200}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().data, (std::vector<float>{0, 0, 0, 1, 200 / 255.0f, 200 / 255.0f, 200 / 255.0f, 1}));
}

TEST(ReadImageFromBytes, SixteenBitPngKeepsPrecision) {
  // One RGBA16 pixel: 1, 32769, 65534, 40000 (big-endian in the file).
  Bytes px = {0x00, 0x01, 0x80, 0x01, 0xFF, 0xFE, 0x9C, 0x40};
  // Exact equality needs 16-bit samples to be divided by 65535 directly. Passing through 8 bits
  // would turn the sample 1 into 0.
  auto r = read_image_from_bytes(fixtures::make_png(1, 1, 16, 6, px));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().data, (std::vector<float>{1 / 65535.0f, 32769 / 65535.0f, 65534 / 65535.0f, 40000 / 65535.0f}));
}

TEST(ReadImageFromBytes, PalettePngWithTransparencyGetsAlpha) {
  // Two palette entries, red then blue. tRNS carries one alpha byte, so only entry 0 gets alpha 0;
  // entry 1 has no tRNS byte and stays opaque.
  Bytes plte = {255, 0, 0, 0, 0, 255};
  Bytes trns = {0};  // entry 0 fully transparent
  auto r = read_image_from_bytes(fixtures::make_png(2, 1, 8, 3, {0, 1}, {{"PLTE", plte}, {"tRNS", trns}}));
  ASSERT_TRUE(r.ok()) << r.error();
  // Pixel 0 keeps its red colour with alpha 0 rather than being zeroed; pixel 1 is opaque blue.
  EXPECT_EQ(r.value().data, (std::vector<float>{1, 0, 0, 0, 0, 0, 1, 1}));
}

TEST(ReadImageFromBytes, LowBitGreyExpandsToFullRange) {
  // 2-bit grey: 0, 1, 2, 3 -> 0, 85, 170, 255.
  auto r = read_image_from_bytes(fixtures::make_png(4, 1, 2, 0, {0b00011011}));
  ASSERT_TRUE(r.ok()) << r.error();
  // Only the red sample of each pixel is checked, at index i * 4. A 2-bit value v scales as v *
  // 255 / 3 = v * 85.
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(r.value().data[size_t(i) * 4], float(i * 85) / 255.0f);
}

TEST(ReadImageFromBytes, JpegDecodesCloseToSource) {
  // A flat 16 x 16 colour at quality 100 keeps JPEG error within a few levels, hence the 3 / 255
  // tolerance. Alpha must still come out exactly 1.
  Bytes rgb(16 * 16 * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 200;
    rgb[i + 1] = 40;
    rgb[i + 2] = 90;
  }
  auto enc = ops::codec::encode_jpeg_rgb(rgb.data(), 16, 16, 100);
  ASSERT_TRUE(enc.ok());
  auto r = read_image_from_bytes(enc.value());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value().width, 16u);
  EXPECT_NEAR(r.value().data[0], 200 / 255.0f, 3 / 255.0f);
  EXPECT_NEAR(r.value().data[1], 40 / 255.0f, 3 / 255.0f);
  EXPECT_NEAR(r.value().data[2], 90 / 255.0f, 3 / 255.0f);
  EXPECT_EQ(r.value().data[3], 1.0f);
}

TEST(ReadImageFromBytes, GifFrameIsDrawnOnItsScreen) {
  std::vector<GifColorType> colors = {{0, 0, 0}, {255, 0, 0}};
  // A 1 x 1 red frame at (2, 1) on a 3 x 2 screen: everything else transparent.
  auto r = read_image_from_bytes(fixtures::make_gif(1, 1, {1}, colors, -1, 3, 2, 2, 1));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value().width, 3u);
  ASSERT_EQ(r.value().height, 2u);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) {
      const float* p = r.value().px(x, y);
      if (x == 2 && y == 1) EXPECT_EQ(std::vector<float>(p, p + 4), (std::vector<float>{1, 0, 0, 1}));
      else EXPECT_EQ(p[3], 0.0f);
    }
}

// The committed BMP and ICO fixtures: one 5 x 3 source image.
const uint8_t kSource[15][3] = {{255, 0, 0},     {0, 255, 0},   {0, 0, 255},     {255, 255, 0},   {0, 0, 0},
                                {255, 255, 255}, {128, 64, 32}, {10, 20, 30},    {200, 100, 50},  {0, 255, 255},
                                {255, 0, 255},   {50, 50, 50},  {100, 150, 200}, {250, 240, 230}, {1, 2, 3}};

Bytes decode_data_file(const std::string& name) {
  // Paths are rooted at the QUIBA_SOURCE_DIR macro, so the committed files are found whatever the
  // working directory.
  return fixtures::read_all(std::string(QUIBA_SOURCE_DIR) + "/tests/ops/data/" + name);
}

TEST(ReadImageFromBytes, BmpVariantsMatchTheirSource) {
  struct Case {
    const char* file;
    // In 8-bit steps: the fixture writer stored black as (1, 2, 3) in the RLE
    // file and rounded 565 samples coarsely (it reads them back the same).
    int tolerance;
  };
  // Tolerances are in 8-bit steps. The added 0.01 keeps an exact match from failing on float
  // rounding.
  for (const Case& c : {Case{"bmp_24bit.bmp", 0}, Case{"bmp_rle8.bmp", 3}, Case{"bmp_565.bmp", 8},
                        Case{"bmp_32bit_alpha.bmp", 0}}) {
    SCOPED_TRACE(c.file);
    auto r = read_image_from_bytes(decode_data_file(c.file));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.value().width, 5u);
    ASSERT_EQ(r.value().height, 3u);
    // kSource pixel i must appear at (i % 5, i / 5), with row 0 at the top of the decoded image.
    for (int i = 0; i < 15; ++i)
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(r.value().data[size_t(i) * 4 + ch], kSource[i][ch] / 255.0f, (c.tolerance + 0.01f) / 255.0f)
            << "pixel " << i;
  }
  // The loop above skips channel 3, so the alpha file is decoded again: pixel (0, 0) must be about
  // half transparent and (1, 0) opaque.
  auto a = read_image_from_bytes(decode_data_file("bmp_32bit_alpha.bmp"));
  ASSERT_TRUE(a.ok());
  EXPECT_NEAR(a.value().px(0, 0)[3], 0.5f, 1 / 255.0f);
  EXPECT_EQ(a.value().px(1, 0)[3], 1.0f);
}

TEST(ReadImageFromBytes, PaletteBmpsUseTheirPalette) {
  // A 1-bit BMP must give only pure black or white with equal R and G, so palette lookup is used
  // rather than raw bit values.
  auto mono = read_image_from_bytes(decode_data_file("bmp_1bit.bmp"));
  ASSERT_TRUE(mono.ok()) << mono.error();
  ASSERT_EQ(mono.value().width, 5u);
  for (size_t i = 0; i < mono.value().data.size(); i += 4) {
    EXPECT_TRUE(mono.value().data[i] == 0.0f || mono.value().data[i] == 1.0f);
    EXPECT_EQ(mono.value().data[i], mono.value().data[i + 1]);
  }
  EXPECT_EQ(mono.value().px(0, 1)[0], 1.0f);  // white stays white
  EXPECT_EQ(mono.value().px(4, 0)[0], 0.0f);  // black stays black
  // The 4-bit variant is only checked for its size.
  auto four = read_image_from_bytes(decode_data_file("bmp_4bit.bmp"));
  ASSERT_TRUE(four.ok()) << four.error();
  EXPECT_EQ(four.value().width, 5u);
  EXPECT_EQ(four.value().height, 3u);
}

TEST(ReadImageFromBytes, IconUsesItsMaskAndAlpha) {
  // Column 0 of the icon is masked out on every row and column 1 is opaque. (1, 1) is kSource
  // pixel 6, whose red 128 must survive the mask and alpha handling.
  auto r = read_image_from_bytes(decode_data_file("icon_32bit.ico"));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value().width, 5u);
  ASSERT_EQ(r.value().height, 3u);
  for (uint32_t y = 0; y < 3; ++y) {
    EXPECT_EQ(r.value().px(0, y)[3], 0.0f);
    EXPECT_EQ(r.value().px(1, y)[3], 1.0f);
  }
  EXPECT_NEAR(r.value().px(1, 1)[0], 128 / 255.0f, 1e-6f);
}

TEST(ReadImageFromBytes, IconWithPngEntry) {
  Bytes png = fixtures::make_png(4, 3, 8, 6, pattern_rgba());
  Bytes ico = {0, 0, 1, 0, 1, 0, 4, 3, 0, 0, 1, 0, 32, 0};
  // The PNG's size and its offset are appended as little-endian 32-bit values. The offset is 22
  // because the header is the 14 bytes above plus these 8, so the PNG follows at once.
  for (uint32_t v : {uint32_t(png.size()), uint32_t(22)})
    for (int k = 0; k < 4; ++k) ico.push_back(uint8_t(v >> (8 * k)));
  ico.insert(ico.end(), png.begin(), png.end());
  auto r = read_image_from_bytes(ico);
  ASSERT_TRUE(r.ok()) << r.error();
  // The embedded PNG is decoded as is, translucent pixel included.
  expect_pixels(r.value(), 4, 3, pattern_rgba());
}

TEST(ReadImageFromBytes, AvifBrandsGoToTheAvifDecoder) {
  // Builds a 16-byte ISO box: a big-endian size of 16, the type 'ftyp', the four-character major
  // brand, then a zero minor version.
  auto box = [](const char* brand) {
    return Bytes{0, 0, 0, 16, 'f', 't', 'y', 'p', uint8_t(brand[0]), uint8_t(brand[1]), uint8_t(brand[2]),
                 uint8_t(brand[3]), 0, 0, 0, 0};
  };
  for (const char* brand : {"avif", "avis", "mif1", "msf1"}) {
    SCOPED_TRACE(brand);
    auto r = read_image_from_bytes(box(brand));
    // These four brands must reach the AVIF decoder, which is recognised by its 'avif: ' message
    // prefix. The box holds no image, so decoding fails there.
    EXPECT_EQ(r.error().rfind("avif: ", 0), 0u) << r.error();
  }
  // A heic brand is not taken for AVIF and falls to the general decoder, which cannot identify it.
  EXPECT_EQ(read_image_from_bytes(box("heic")).error(), "decode failed: The image format could not be determined");
  // Eleven bytes are too few for the brand test: the general decoder answers.
  Bytes short_box = box("avif");
  // The brand occupies bytes 8..11, so cutting to 11 bytes loses its last character.
  short_box.resize(11);
  EXPECT_EQ(read_image_from_bytes(short_box).error(), "decode failed: The image format could not be determined");
}

TEST(ReadImageFromBytes, TiffBytesAreNotSupported) {
  fixtures::TempDir dir;
  // make_tiff_rgba writes through a path in the temporary folder and returns the bytes. From
  // memory, TIFF is refused by name.
  Bytes tiff = fixtures::make_tiff_rgba(dir.file("a.tiff"), 4, 3, pattern_rgba());
  EXPECT_EQ(read_image_from_bytes(tiff).error(), "decode failed: The image format Tiff is not supported");
}

// ---- read_image: dispatch by extension ----

TEST(ReadImage, MissingFileIsReportedFirst) {
  // Existence is checked before the extension, so even a .tif path reports the missing file.
  EXPECT_EQ(read_image("/nonexistent/dir/x.tif").error(), "File does not exist: /nonexistent/dir/x.tif");
}

TEST(ReadImage, TiffOnlyThroughTheTiffExtension) {
  fixtures::TempDir dir;
  const Bytes rgba = pattern_rgba();
  Bytes tiff = fixtures::make_tiff_rgba(dir.file("tmp.tiff"), 4, 3, rgba);
  fixtures::write_all(dir.file("a.tiff"), tiff);
  fixtures::write_all(dir.file("b.TIFF"), tiff);
  fixtures::write_all(dir.file("c.tif"), tiff);
  // The .tiff extension matches regardless of case, as b.TIFF shows. .tif is not mapped to the
  // TIFF reader.
  for (const char* name : {"a.tiff", "b.TIFF"}) {
    auto r = read_image(dir.file(name));
    ASSERT_TRUE(r.ok()) << r.error();
    // The RGB reader drops the alpha the file had.
    expect_pixels(r.value(), 4, 3, opaque(rgba));
  }
  EXPECT_EQ(read_image(dir.file("c.tif")).error(),
            "File is does not have a valid extension: The image format Tiff is not supported");
}

TEST(ReadImage, JpegExtensionTakesTheRgbReader) {
  fixtures::TempDir dir;
  // Every sample is 77. The 2 / 255 tolerance allows for JPEG rounding.
  Bytes rgb(8 * 8 * 3, 77);
  auto enc = ops::codec::encode_jpeg_rgb(rgb.data(), 8, 8, 100);
  // The upper-case .JPG extension still selects the JPEG reader.
  fixtures::write_all(dir.file("x.JPG"), enc.value());
  auto r = read_image(dir.file("x.JPG"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().width, 8u);
  EXPECT_NEAR(r.value().data[0], 77 / 255.0f, 2 / 255.0f);
  // Three bytes that are not a JPEG. A failure in the extension's reader is reported as 'Image
  // read error for <path>: ' followed by the reader's message.
  fixtures::write_all(dir.file("bad.jpeg"), {1, 2, 3});
  EXPECT_EQ(read_image(dir.file("bad.jpeg")).error().rfind("Image read error for " + dir.file("bad.jpeg") + ": ", 0),
            0u);
}

TEST(ReadImage, ExtensionDecidesTheDecoder) {
  fixtures::TempDir dir;
  Bytes png = fixtures::make_png(4, 3, 8, 6, pattern_rgba());
  fixtures::write_all(dir.file("ok.png"), png);
  // The same PNG is also saved as .webp, with no extension and as .qoi. The extension picks the
  // decoder, so these fail even though the bytes alone decode.
  fixtures::write_all(dir.file("png.webp"), png);
  fixtures::write_all(dir.file("noext"), png);
  fixtures::write_all(dir.file("x.qoi"), png);
  // The reverse case: WebP bytes named .png fail inside the PNG reader, with the read-error
  // prefix.
  fixtures::write_all(dir.file("webp.png"), fixtures::make_webp(4, 3, pattern_rgba(), true));
  ASSERT_TRUE(read_image(dir.file("ok.png")).ok());
  EXPECT_EQ(read_image(dir.file("png.webp")).error().rfind("File is does not have a valid extension: ", 0), 0u);
  EXPECT_TRUE(read_image_from_bytes(png).ok());
  EXPECT_EQ(read_image(dir.file("noext")).error(),
            "File is does not have a valid extension: The image format could not be determined");
  EXPECT_EQ(read_image(dir.file("x.qoi")).error(),
            "File is does not have a valid extension: The file extension .qoi was not recognized as an image format");
  EXPECT_EQ(read_image(dir.file("webp.png")).error().rfind("Image read error for " + dir.file("webp.png") + ": ", 0),
            0u);
}

TEST(ReadImage, AvifExtensionDecodesByContent) {
  fixtures::TempDir dir;
  // A .avif name does not force the AVIF decoder. The content decides, so PNG bytes under that
  // name decode normally.
  fixtures::write_all(dir.file("really-png.avif"), fixtures::make_png(4, 3, 8, 6, pattern_rgba()));
  auto r = read_image(dir.file("really-png.avif"));
  ASSERT_TRUE(r.ok()) << r.error();
  expect_pixels(r.value(), 4, 3, pattern_rgba());
}

// ---- colour readout ----

TEST(ColorReadout, BitDepthAndProfile) {
  // The bit depth comes from the PNG header, 16 or 8 here, whatever the all-zero pixel data.
  EXPECT_EQ(ops::icc::read_bytes(fixtures::make_png(1, 1, 16, 2, Bytes(6, 0))).bit_depth, 16);
  EXPECT_EQ(ops::icc::read_bytes(fixtures::make_png(1, 1, 8, 2, Bytes(3, 0))).bit_depth, 8);
  // A 200-byte profile with a few header fields set by hand. It must come back unchanged.
  Bytes profile(200, 0);
  auto put = [&](size_t at, const char* four) { std::memcpy(profile.data() + at, four, 4); };
  profile[2] = 0; profile[3] = 200;  // size
  profile[8] = 2; profile[9] = 0x10;  // version 2.1
  put(12, "mntr"); put(16, "RGB "); put(20, "XYZ "); put(36, "acsp");
  const uint8_t d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
  std::memcpy(profile.data() + 68, d50, 12);
  // uint8_t truncates k * 7; for example, k = 132 gives 924 % 256 = 156.
  for (size_t k = 132; k < profile.size(); ++k) profile[k] = uint8_t(k * 7);  // libpng refuses a near-empty stream
  // The iCCP body is the profile name 'p', its zero terminator, compression method 0, then the
  // zlib stream.
  Bytes iccp = {'p', 0, 0};
  Bytes z = fixtures::zlib_compress(profile);
  iccp.insert(iccp.end(), z.begin(), z.end());
  auto r = ops::icc::read_bytes(fixtures::make_png(1, 1, 8, 2, Bytes(3, 0), {{"iCCP", iccp}}));
  ASSERT_TRUE(r.profile.has_value());
  // The profile must be returned decompressed and byte for byte.
  EXPECT_EQ(*r.profile, profile);
  fixtures::TempDir dir;
  // TIFF input yields no bit depth from read_bytes.
  EXPECT_FALSE(ops::icc::read_bytes(fixtures::make_tiff_rgba(dir.file("t.tiff"), 1, 1, Bytes(4, 9)))
                   .bit_depth.has_value());
}

}  // namespace

namespace {

// BMP headers store 32-bit fields little-endian.
Bytes le32b(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// An 8-bit BMP that declares no palette size but stores only two entries
// before its pixels (writers do this): the entries present are used.
TEST(ReadImageFromBytes, BmpWithShortPalette) {
  Bytes b = {'B', 'M'};
  // The fields are file size 66, a reserved zero, pixel offset 62, info header size 40, width 2
  // and height 1. Then come planes 1 and 8 bits per pixel.
  for (uint32_t v : {66u, 0u, 62u, 40u, 2u, 1u}) {
    Bytes x = le32b(v);
    b.insert(b.end(), x.begin(), x.end());
  }
  b.insert(b.end(), {1, 0, 8, 0});
  // Zero-padding to byte 54 leaves compression and the palette count at 0, which for 8 bits would
  // mean 256 entries. Only 8 bytes lie between 54 and the pixel offset 62, so just two entries
  // fit.
  b.resize(54, 0);
  b.insert(b.end(), {0, 0, 255, 0, 255, 0, 0, 0});  // BGR0: red, blue
  // Indices 1 and 0, plus two padding bytes that round the row up to 4 bytes.
  b.insert(b.end(), {1, 0, 0, 0});                  // pixels: blue, red
  auto r = read_image_from_bytes(b);
  ASSERT_TRUE(r.ok()) << r.error();
  // Pixel 0 uses entry 1 (blue) and pixel 1 uses entry 0 (red). Palette entries are stored as B,
  // G, R and a reserved byte.
  EXPECT_EQ(r.value().data, (std::vector<float>{0, 0, 1, 1, 1, 0, 0, 1}));
}

}  // namespace

#include <jpeglib.h>

namespace {

// A CMYK JPEG as Adobe applications write it (inverted values, Adobe marker).
Bytes cmyk_jpeg(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
  // All 64 pixels of the 8 x 8 image get the same four stored samples.
  Bytes samples;
  samples.reserve(64 * 4);
  for (int i = 0; i < 64; ++i) {
    samples.push_back(c);
    samples.push_back(m);
    samples.push_back(y);
    samples.push_back(k);
  }
  return fixtures::make_jpeg(8, 8, JCS_CMYK, samples, 100);
}

TEST(ReadImageFromBytes, CmykJpegBecomesRgb) {
  // Stored (inverted) 255, 0, 0, 255: no cyan, full magenta and yellow, no black.
  auto r = read_image_from_bytes(cmyk_jpeg(255, 0, 0, 255));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NEAR(r.value().data[0], 1.0f, 2 / 255.0f);
  EXPECT_NEAR(r.value().data[1], 0.0f, 2 / 255.0f);
  EXPECT_NEAR(r.value().data[2], 0.0f, 2 / 255.0f);
  // The RGB reader takes one or three components only.
  EXPECT_EQ(ops::codec::decode_jpeg_rgb8(cmyk_jpeg(255, 0, 0, 255)).error(),
            "unsupported number of color components: 4");
}

}  // namespace

namespace {

// The size an image declares is read from its header alone, for every format
// the SVG renderer's image loaders take, and also beyond what the decoders
// here accept (which refuse such sizes before telling them).
TEST(DeclaredSize, ReadsEachFormatsHeaderWithoutDecoding) {
  using ops::io::declared_size;
  const Bytes rgba = pattern_rgba();
  // Twelve identical palette entries and all-zero indices make a valid 4 x 3 GIF whose contents do
  // not matter.
  std::vector<GifColorType> colors(12, GifColorType{1, 2, 3});
  const std::vector<uint8_t> indices(12, 0);
  // A JPEG whose frame header claims 40000 × 30000, and a GIF whose screen
  // claims 65535 × 65535: their data is that of a 4 × 3 image.
  Bytes big_jpeg = fixtures::make_jpeg(4, 3, JCS_RGB, strip_alpha(rgba), 90);
  // Finds the first SOF0 marker, FF C0. A 2-byte length and a precision byte follow, so the height
  // sits at i + 5..6 and the width at i + 7..8, both big-endian. The i + 9 bound keeps i + 8 in
  // range.
  for (size_t i = 2; i + 9 < big_jpeg.size(); ++i)
    if (big_jpeg[i] == 0xFF && big_jpeg[i + 1] == 0xC0) {
      big_jpeg[i + 5] = 30000 >> 8, big_jpeg[i + 6] = 30000 & 255;
      big_jpeg[i + 7] = 40000 >> 8, big_jpeg[i + 8] = 40000 & 255;
      break;
    }
  Bytes big_gif = fixtures::make_gif(4, 3, indices, colors);
  // Bytes 6..9 are the logical screen width and height, 16-bit little-endian. All 0xFF gives 65535
  // x 65535.
  big_gif[6] = big_gif[7] = big_gif[8] = big_gif[9] = 0xFF;
  // A PNG of 30000 × 30000 whose data is one row.
  Bytes big_png = fixtures::png_signature();
  fixtures::png_chunk(big_png, "IHDR", fixtures::ihdr(30000, 30000, 8, 2));
  fixtures::png_chunk(big_png, "IDAT", fixtures::zlib_compress(Bytes(90001, 0)));
  fixtures::png_chunk(big_png, "IEND", {});
  // The TIFF helper needs a real path. This file lives in gtest's temporary folder and is removed
  // after the loop.
  const std::string tiff_path = testing::TempDir() + "declared.tiff";
  struct Case {
    const char* name;
    Bytes file;
    std::string mime;
    uint32_t w, h;
  } cases[] = {
      {"png", fixtures::make_png(4, 3, 8, 6, rgba), "image/png", 4, 3},
      {"jpeg", fixtures::make_jpeg(4, 3, JCS_RGB, strip_alpha(rgba), 90), "image/jpeg", 4, 3},
      {"gif", fixtures::make_gif(4, 3, indices, colors, -1, 7, 5), "image/gif", 7, 5},
      {"webp", fixtures::make_webp(4, 3, rgba, false), "image/webp", 4, 3},
      {"bmp", fixtures::read_all(std::string(QUIBA_SOURCE_DIR) + "/tests/ops/data/bmp_24bit.bmp"), "image/bmp", 5, 3},
      {"ico", fixtures::read_all(std::string(QUIBA_SOURCE_DIR) + "/tests/ops/data/icon_32bit.ico"), "image/x-icon", 5, 3},
      {"tiff", fixtures::make_tiff_rgba(tiff_path, 4, 3, rgba), "image/tiff", 4, 3},
      {"png beyond the decoder", big_png, "image/png", 30000, 30000},
      {"jpeg beyond the decoder", big_jpeg, "image/jpeg", 40000, 30000},
      {"gif beyond the decoder", big_gif, "image/gif", 65535, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = declared_size(c.file);
    // d tests false when no known header is recognised.
    ASSERT_TRUE(d);
    EXPECT_EQ(d->mime, c.mime);
    EXPECT_EQ(d->width, c.w);
    EXPECT_EQ(d->height, c.h);
  }
  std::remove(tiff_path.c_str());
  // XPM, SVG and an empty buffer are not among the recognised formats, so each gives no size.
  const std::string xpm = "/* XPM */\nstatic char* x[] = {\"1 1 1 1\", \"a c #ff0000\", \"a\"};\n";
  for (const std::string& other : {xpm, std::string("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), std::string()})
    EXPECT_FALSE(declared_size(Bytes(other.begin(), other.end()))) << other;
}

}  // namespace
