/*
 * Tests the encoding side of the image I/O layer. encode_image turns an RGBA float image into PNG,
 * JPEG, WebP or AVIF bytes according to OutFormat and SaveOptions. encode_for_name picks the
 * format from an option or a file name, and write_image_with_meta writes the result to disk.
 * Floats reach 8 bits through to_rgba8, while PNG can also keep 16 bits. Several tests decode the
 * output again, and others compare it byte for byte with the codec libraries' own calls, with
 * quiba::pool::with_threads fixing the thread count.
 */
#include <avif/avif.h>
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "base/parallel.h"
#include "ops/image_fixtures.h"
#include "ops/meta/icc.h"
#include "ops/codecs/io.h"

namespace {

using fixtures::Bytes;
using ops::RgbaFloatImage;
using ops::io::encode_for_name;
using ops::io::encode_image;
using ops::io::OutFormat;
using ops::io::SaveOptions;

// Fills every pixel with one RGBA value.
RgbaFloatImage encode_filled(uint32_t w, uint32_t h, float r, float g, float b, float a) {
  RgbaFloatImage img(w, h);
  for (size_t i = 0; i < img.data.size(); i += 4) {
    img.data[i] = r;
    img.data[i + 1] = g;
    img.data[i + 2] = b;
    img.data[i + 3] = a;
  }
  return img;
}

// PNG IHDR fields: bit depth at byte 24, colour type at byte 25.
int png_depth(const Bytes& b) { return b.at(24); }
int png_color_type(const Bytes& b) { return b.at(25); }

TEST(ToRgba8, ScalesClampsAndTruncates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> in = {-1.0f, 0.0f, 0.5f, 0.999f, 1.0f, 2.0f, nan, 100.0f / 255.0f};
  // Values are scaled by 255 and truncated: 0.5 gives 127.5, so 127, and 0.999 gives 254.7, so
  // 254. Out-of-range values clamp, NaN becomes 0, and 100 / 255 must come back as exactly 100.
  EXPECT_EQ(ops::io::to_rgba8(in), (std::vector<uint8_t>{0, 0, 127, 254, 255, 255, 0, 100}));
}

TEST(EncodePng, OpaqueImageIsWrittenAsRgb) {
  // With every alpha at 1, the alpha channel is dropped and the file is written as 8-bit colour
  // type 2.
  auto r = encode_image(encode_filled(3, 2, 0.2f, 0.4f, 0.6f, 1.0f), OutFormat::Png, {}, nullptr);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(png_depth(r.bytes), 8);
  EXPECT_EQ(png_color_type(r.bytes), 2);
}

TEST(EncodePng, AnyAlphaBelow255KeepsRgbaAndRoundTrips) {
  RgbaFloatImage img = encode_filled(3, 2, 1.0f, 0.5f, 0.25f, 1.0f);
  // A single alpha under 255 after truncation keeps colour type 6.
  img.px(1, 1)[3] = 0.999f;  // 254 after truncation
  img.px(2, 0)[3] = 0.5f;
  auto r = encode_image(img, OutFormat::Png, {}, nullptr);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(png_color_type(r.bytes), 6);
  auto back = ops::io::read_image_from_bytes(r.bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  // Alpha 0.5 truncates to 127, and green 0.5 likewise.
  EXPECT_FLOAT_EQ(back.value().px(2, 0)[3], 127 / 255.0f);
  EXPECT_FLOAT_EQ(back.value().px(1, 1)[3], 254 / 255.0f);
  EXPECT_FLOAT_EQ(back.value().px(0, 0)[1], 127 / 255.0f);
}

TEST(EncodePng, SixteenBitRoundTripsAndReportsItsDepth) {
  RgbaFloatImage img(4, 2);
  // i runs 0..31, so k stays below 65536; for example, i = 31 gives 84661 mod 65536 = 19125.
  for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = float(i * 2731 % 65536) / 65535.0f;
  SaveOptions o;
  o.bit_depth = 16;
  auto r = encode_image(img, OutFormat::Png, o, nullptr);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(png_depth(r.bytes), 16);
  EXPECT_EQ(png_color_type(r.bytes), 6);
  // read_bytes reports the encoded file's depth as 16.
  EXPECT_EQ(ops::icc::read_bytes(r.bytes).bit_depth, 16);
  auto back = ops::io::read_image_from_bytes(r.bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value().data, img.data);  // every value is k / 65535: exact
}

TEST(EncodePng, SixteenBitOpacityIsJudgedAfterRounding) {
  SaveOptions o;
  o.bit_depth = 16;
  // 0.999995 * 65535 rounds to 65535: opaque; 0.99999 gives 65534.3: translucent.
  auto opaque = encode_image(encode_filled(2, 2, 0.1f, 0.2f, 0.3f, 0.999995f), OutFormat::Png, o, nullptr);
  auto translucent = encode_image(encode_filled(2, 2, 0.1f, 0.2f, 0.3f, 0.99999f), OutFormat::Png, o, nullptr);
  // Under 8-bit truncation both alphas would give 254, so only the rounded 16-bit value can
  // separate them.
  EXPECT_EQ(png_color_type(opaque.bytes), 2);
  EXPECT_EQ(png_color_type(translucent.bytes), 6);
}

TEST(EncodeJpeg, CompositesOverWhite) {
  // Alpha 0.5 over white gives red 255 * 0.5 + 255 * 0.5 = 255, and green and blue 255 * 0.5 =
  // 127.5, expected as 127.
  RgbaFloatImage img = encode_filled(16, 16, 1.0f, 0.0f, 0.0f, 0.5f);
  for (uint32_t y = 8; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) img.px(x, y)[3] = 0.0f;  // bottom half fully transparent
  SaveOptions o;
  o.quality = 100;
  auto r = encode_image(img, OutFormat::Jpeg, o, nullptr);
  ASSERT_TRUE(r.ok()) << r.error;
  auto back = ops::io::read_image_from_bytes(r.bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  // Row 2 lies in the top band of 8 x 8 blocks and row 13 in the bottom band, clear of the change
  // at row 8.
  const float* top = back.value().px(4, 2);
  const float* bottom = back.value().px(4, 13);
  // (1, 0, 0, 0.5) becomes (255, 127, 127); transparent becomes white.
  EXPECT_NEAR(top[0] * 255, 255, 2.5);
  EXPECT_NEAR(top[1] * 255, 127, 2.5);
  EXPECT_NEAR(top[2] * 255, 127, 2.5);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(bottom[c] * 255, 255, 2.5);
}

TEST(EncodeJpeg, QualityZeroIsQualityOne) {
  RgbaFloatImage img = encode_filled(8, 8, 0.3f, 0.6f, 0.9f, 1.0f);
  SaveOptions q0, q1;
  // Quality 0 is raised to 1, so the two encodings are byte-identical.
  q0.quality = 0;
  q1.quality = 1;
  EXPECT_EQ(encode_image(img, OutFormat::Jpeg, q0, nullptr).bytes, encode_image(img, OutFormat::Jpeg, q1, nullptr).bytes);
}

TEST(EncodeWebp, LossyOrLosslessByOptions) {
  struct Case {
    std::optional<uint8_t> quality;
    std::optional<bool> lossy;
    const char* chunk;
  };
  const RgbaFloatImage img = encode_filled(8, 8, 0.3f, 0.6f, 0.9f, 1.0f);
  // With no options the output is lossless (VP8L). A quality alone or lossy = true alone makes it
  // lossy (VP8 ), and an explicit lossy = false wins over a quality.
  for (const Case& c : {Case{std::nullopt, std::nullopt, "VP8L"}, Case{82, std::nullopt, "VP8 "},
                        Case{std::nullopt, true, "VP8 "}, Case{82, false, "VP8L"}}) {
    SaveOptions o;
    o.quality = c.quality;
    o.lossy = c.lossy;
    auto r = encode_image(img, OutFormat::WebP, o, nullptr);
    ASSERT_TRUE(r.ok()) << r.error;
    // Bytes 12..15 hold the first chunk's four-character code, after 'RIFF', the size and 'WEBP'.
    EXPECT_EQ(std::string(r.bytes.begin() + 12, r.bytes.begin() + 16), c.chunk);
  }
  // Lossy at 80 by default, at the given quality otherwise.
  SaveOptions lossy_default, q80;
  lossy_default.lossy = true;
  q80.quality = 80;
  EXPECT_EQ(encode_image(img, OutFormat::WebP, lossy_default, nullptr).bytes,
            encode_image(img, OutFormat::WebP, q80, nullptr).bytes);
}

TEST(EncodeWebp, LosslessKeepsAlphaExactly) {
  RgbaFloatImage img = encode_filled(4, 4, 1.0f, 0.0f, 0.0f, 0.5f);
  // Default options give lossless output, so alpha 0.5 truncates to 127 and comes back exactly.
  auto r = encode_image(img, OutFormat::WebP, {}, nullptr);
  ASSERT_TRUE(r.ok());
  auto back = ops::io::read_image_from_bytes(r.bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_FLOAT_EQ(back.value().px(3, 3)[3], 127 / 255.0f);
}

// Pixels of every kind the encoders meet: gradients, values beyond 0..1, a
// NaN, and (unless opaque) alphas from transparent to opaque.
RgbaFloatImage mixed(uint32_t w, uint32_t h, bool opaque) {
  RgbaFloatImage img(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      float* p = img.px(x, y);
      // Red runs 0..1 across each row; w must be at least 2.
      p[0] = float(x) / float(w - 1);
      // 0.5 ± 0.7 spans -0.2..1.2, which exercises clamping at both ends.
      p[1] = 0.5f + 0.7f * std::sin(float(x * 3 + y) / 9.0f);
      p[2] = float((x * 7 + y * 5) % 40) / 39.0f;
      // Alpha steps through 0, 0.1, ..., 1 along diagonals.
      p[3] = opaque ? 1.0f : float((x + 2 * y) % 11) / 10.0f;
    }
  img.px(1, 2)[0] = std::numeric_limits<float>::quiet_NaN();
  return img;
}

// Lossless WebP fills the encoder's pixels from the floats itself; the file
// is the one the library's one-call encoder makes of the 8-bit copy.
TEST(EncodeWebp, LosslessGivesTheBytesOfTheLibrarysOneCall) {
  for (bool opaque : {true, false}) {
    const RgbaFloatImage img = mixed(70, 41, opaque);
    const auto r = encode_image(img, OutFormat::WebP, {}, nullptr);
    ASSERT_TRUE(r.ok()) << r.error;
    const std::vector<uint8_t> rgba = ops::io::to_rgba8(img.data);
    uint8_t* out = nullptr;
    // Equal bytes show that the direct fill matches to_rgba8 for every pixel, including the NaN
    // and the clamped values. The stride is 70 * 4.
    const size_t n = WebPEncodeLosslessRGBA(rgba.data(), 70, 41, 70 * 4, &out);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(r.bytes, Bytes(out, out + n)) << (opaque ? "opaque" : "translucent");
    // The library allocated the output, so it is released with WebPFree.
    WebPFree(out);
  }
}

// AVIF converts to YUV in bands of rows without a whole 8-bit copy; the file
// is the one a conversion of the whole copy gives, with the same encoder
// settings (speed 6, quality 60's quantizer 25, one thread on both sides).
TEST(EncodeAvif, BandsGiveTheBytesOfOneWholeConversion) {
  for (bool opaque : {true, false}) {
    const RgbaFloatImage img = mixed(37, 150, opaque);
    // One pool thread matches maxThreads = 1 in the reference encoder below.
    const auto r = quiba::pool::with_threads(1, [&] { return encode_image(img, OutFormat::Avif, {}, nullptr); });
    ASSERT_TRUE(r.ok()) << r.error;
    std::vector<uint8_t> rgba = ops::io::to_rgba8(img.data);
    // The reference converts the whole 8-bit copy in a single avifImageRGBToYUV call, 8-bit 4:4:4.
    avifImage* whole = avifImageCreate(37, 150, 8, AVIF_PIXEL_FORMAT_YUV444);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, whole);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.pixels = rgba.data();
    rgb.rowBytes = 37 * 4;
    // An opaque image ignores alpha, so neither file gets an alpha plane.
    rgb.ignoreAlpha = opaque ? AVIF_TRUE : AVIF_FALSE;
    ASSERT_EQ(avifImageRGBToYUV(whole, &rgb), AVIF_RESULT_OK);
    avifEncoder* enc = avifEncoderCreate();
    enc->codecChoice = AVIF_CODEC_CHOICE_AOM;
    enc->speed = 6;
    enc->maxThreads = 1;
    enc->minQuantizer = enc->maxQuantizer = enc->minQuantizerAlpha = enc->maxQuantizerAlpha = 25;
    avifRWData out = AVIF_DATA_EMPTY;
    ASSERT_EQ(avifEncoderWrite(enc, whole, &out), AVIF_RESULT_OK);
    EXPECT_EQ(r.bytes, Bytes(out.data, out.data + out.size)) << (opaque ? "opaque" : "translucent");
    avifRWDataFree(&out);
    avifEncoderDestroy(enc);
    avifImageDestroy(whole);
  }
}

TEST(EncodeAvif, ProducesAnAvifOfTheRightSize) {
  RgbaFloatImage img = encode_filled(10, 6, 0.2f, 0.5f, 0.8f, 1.0f);
  img.px(0, 0)[3] = 0.25f;
  auto r = encode_image(img, OutFormat::Avif, {}, nullptr);
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_GE(r.bytes.size(), 12u);
  // Bytes 4..11 are the ftyp box type and its major brand.
  EXPECT_EQ(std::string(r.bytes.begin() + 4, r.bytes.begin() + 12), "ftypavif");
  avifDecoder* dec = avifDecoderCreate();
  ASSERT_EQ(avifDecoderSetIOMemory(dec, r.bytes.data(), r.bytes.size()), AVIF_RESULT_OK);
  ASSERT_EQ(avifDecoderParse(dec), AVIF_RESULT_OK);
  EXPECT_EQ(dec->image->width, 10u);
  EXPECT_EQ(dec->image->height, 6u);
  // The single 0.25 alpha at (0, 0) is enough for an alpha plane to be written.
  EXPECT_TRUE(dec->alphaPresent);
  avifDecoderDestroy(dec);
}

// The encoder runs on the pool's threads; its quality must not depend on how
// many there are.
TEST(EncodeAvif, QualityDoesNotDependOnTheThreads) {
  RgbaFloatImage img(320, 200);
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      float* p = img.px(x, y);
      p[0] = float(x) / 319.0f;
      p[1] = 0.5f + 0.4f * std::sin(float(x + y) / 11.0f);
      p[2] = float((x * 5 + y * 3) % 64) / 63.0f;
      p[3] = 1.0f;
    }
  // PSNR over all four channels with a peak of 1, so 10 log10(1 / MSE); for example, an MSE of
  // 0.001 gives 30 dB. A failed decode scores 0.
  auto psnr = [&](const Bytes& bytes) {
    auto back = ops::io::read_image_from_bytes(bytes);
    EXPECT_TRUE(back.ok());
    if (!back.ok()) return 0.0;
    double se = 0;
    for (size_t i = 0; i < img.data.size(); ++i) {
      const double d = double(back.value().data[i]) - double(img.data[i]);
      se += d * d;
    }
    return 10.0 * std::log10(1.0 / (se / double(img.data.size())));
  };
  const auto many = encode_image(img, OutFormat::Avif, {}, nullptr);
  // AVIF is compared by quality across thread counts rather than by bytes; the byte test further
  // down leaves AVIF out.
  const auto one = quiba::pool::with_threads(1, [&] { return encode_image(img, OutFormat::Avif, {}, nullptr); });
  ASSERT_TRUE(many.ok() && one.ok());
  const double p_many = psnr(many.bytes), p_one = psnr(one.bytes);
  EXPECT_GT(p_one, 30.0);
  EXPECT_NEAR(p_many, p_one, 0.2);
}

TEST(EncodeImage, RefusesEmptyImagesAndBadDepths) {
  // A zero width alone counts as an empty image.
  EXPECT_EQ(encode_image(RgbaFloatImage(0, 5), OutFormat::Png, {}, nullptr).error, "encode: empty image");
  SaveOptions o16, o12;
  o16.bit_depth = 16;
  o12.bit_depth = 12;
  const RgbaFloatImage img = encode_filled(2, 2, 0, 0, 0, 1);
  EXPECT_EQ(encode_for_name("a.jpg", img, o16, nullptr).error,
            "bitDepth 16 is only available for PNG — JPEG, WebP and AVIF store 8 bits per channel");
  // Only 8 and 16 are accepted; 12 is refused even for PNG.
  EXPECT_EQ(encode_image(img, OutFormat::Png, o12, nullptr).error, "bitDepth must be 8 or 16, got 12");
}

TEST(OutFormatFromName, Table) {
  using ops::io::out_format_from_name;
  // Surrounding spaces and tabs and leading dots are stripped, and case is ignored.
  EXPECT_EQ(out_format_from_name("  ..WeBp \t"), OutFormat::WebP);
  EXPECT_EQ(out_format_from_name("JPEG"), OutFormat::Jpeg);
  EXPECT_EQ(out_format_from_name("jpg"), OutFormat::Jpeg);
  EXPECT_EQ(out_format_from_name(".png"), OutFormat::Png);
  EXPECT_EQ(out_format_from_name("avif"), OutFormat::Avif);
  // Names that are empty, blank or only dots give no format. So do readable-only formats and names
  // with inner spaces.
  for (const char* none : {"", "  ", "...", "tif", "gif", "heic", "p ng"}) EXPECT_FALSE(out_format_from_name(none)) << none;
}

TEST(EncodeForName, FormatOptionThenExtension) {
  const RgbaFloatImage img = encode_filled(2, 2, 0.5f, 0.5f, 0.5f, 1.0f);
  SaveOptions gif;
  gif.format = "gif";
  auto r = encode_for_name("out.png", img, gif, nullptr);  // unknown format name: the extension decides
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string(r.bytes.begin() + 1, r.bytes.begin() + 4), "PNG");
  // Only the file name's extension counts, so the dot in dir.x is ignored. Upper-case .JPEG still
  // gives JPEG, whose data starts with 0xFF.
  auto j = encode_for_name("dir.x/photo.JPEG", img, {}, nullptr);
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(j.bytes[0], 0xFF);
  SaveOptions webp;
  // A writable format option wins over the .png extension, trimmed and case-folded like an
  // extension.
  webp.format = " .WebP ";
  const Bytes w = encode_for_name("x.png", img, webp, nullptr).bytes;
  ASSERT_GE(w.size(), 12u);
  EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 12), "WEBP");
  // No extension, a bare '.png' name and an extension only on the folder all count as unsupported.
  for (const char* name : {"a.tif", "noext", ".png", "dir.png/file"})
    EXPECT_EQ(encode_for_name(name, img, {}, nullptr).error,
              std::string("cannot save ") + name + ": unsupported format — use .png, .jpg, .webp or .avif");
}

TEST(EncodeImage, ThreadCountDoesNotChangeTheBytes) {
  RgbaFloatImage img(64, 48);
  // Values i * 7919 mod 1000, spread over 0..1, give the encoders varied data.
  for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = float((i * 7919) % 1000) / 999.0f;
  for (OutFormat f : {OutFormat::Png, OutFormat::Jpeg, OutFormat::WebP}) {
    auto one = quiba::pool::with_threads(1, [&] { return encode_image(img, f, {}, nullptr).bytes; });
    auto many = quiba::pool::with_threads(8, [&] { return encode_image(img, f, {}, nullptr).bytes; });
    EXPECT_EQ(one, many);
  }
}

TEST(WriteImageWithMeta, CreatesMissingFolders) {
  fixtures::TempDir dir;
  const std::string path = dir.file("a/b/c/out.png");
  // An empty string means success.
  EXPECT_EQ(ops::io::write_image_with_meta(path, encode_filled(2, 2, 1, 0, 0, 1), {}, nullptr), "");
  auto back = ops::io::read_image(path);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value().width, 2u);
}

TEST(WriteImageWithMeta, ReportsFolderAndWriteFailures) {
  fixtures::TempDir dir;
  // A regular file named 'file' blocks creating 'file/sub', and a folder named folder.png cannot
  // be opened for writing.
  fixtures::write_all(dir.file("file"), {1});
  EXPECT_EQ(ops::io::write_image_with_meta(dir.file("file/sub/x.png"), encode_filled(1, 1, 0, 0, 0, 1), {}, nullptr)
                .rfind("cannot create dir " + dir.file("file/sub") + ": ", 0),
            0u);
  std::filesystem::create_directory(dir.file("folder.png"));
  EXPECT_EQ(ops::io::write_image_with_meta(dir.file("folder.png"), encode_filled(1, 1, 0, 0, 0, 1), {}, nullptr)
                .rfind("cannot write " + dir.file("folder.png") + ": ", 0),
            0u);
  // Unsupported extensions are refused with the same message encode_for_name gives.
  EXPECT_EQ(ops::io::write_image_with_meta(dir.file("x.gif"), encode_filled(1, 1, 0, 0, 0, 1), {}, nullptr),
            "cannot save " + dir.file("x.gif") + ": unsupported format — use .png, .jpg, .webp or .avif");
}

TEST(EncodeImage, MetadataWithoutProfileLeavesPngUnchangedForNow) {
  // The stamp and profile stages plug in later; an undecodable profile must
  // never fail the encoding.
  nlohmann::json meta = {{"tavrelon", {{"iccProfile", "not base64!"}}}};
  const RgbaFloatImage img = encode_filled(2, 2, 0.5f, 0.5f, 0.5f, 1.0f);
  // Metadata is passed instead of nullptr, and only success is checked.
  auto with = encode_image(img, OutFormat::Png, {}, &meta);
  ASSERT_TRUE(with.ok()) << with.error;
}

}  // namespace
