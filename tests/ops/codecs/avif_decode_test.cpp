/*
 * Checks the AVIF decoder against libavif itself. make_avif encodes a synthetic ramp with
 * libavif's aom encoder. The project decodes the file through ops::io::read_image_from_bytes, and
 * reference decodes it through libavif with nearest chroma upsampling, so the two can be compared
 * within a tolerance tied to the bit depth. Hand-built ad::Frame planes pin down how to_rgba
 * treats range, matrix, chroma position, alpha and monochrome. Further tests check that thread
 * count leaves bits unchanged, that damaged files fail with an "avif: " error, and that output
 * from the project's encoder and from avifenc decodes.
 */
#include "ops/codecs/avif_decode.h"

#include <avif/avif.h>
#include <gtest/gtest.h>

#include <cmath>

#include "base/parallel.h"
#include "ops/codecs/io.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace ad = ops::avif_decode;

// One encoding setup, copied onto the avifImage by make_avif: bit depth, chroma subsampling,
// whether an alpha plane is encoded, YUV range and matrix coefficients.
struct AvifCase {
  int depth;
  avifPixelFormat yuv;
  bool alpha;
  avifRange range;
  avifMatrixCoefficients matrix;
};

// A smooth colour ramp with a soft alpha, as 16-bit RGBA.
std::vector<uint16_t> ramp(uint32_t w, uint32_t h) {
  // w and h must each be at least 2, since w - 1 and h - 1 are divisors below.
  std::vector<uint16_t> px(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Four 16-bit channels per pixel, rows stored top to bottom.
      uint16_t* p = px.data() + (size_t(y) * w + x) * 4;
      p[0] = uint16_t(65535u * x / (w - 1));
      p[1] = uint16_t(65535u * y / (h - 1));
      // Blue cycles through seven levels along diagonals, giving hard colour steps; (x + y) % 7 ==
      // 6 maps to 65535.
      p[2] = uint16_t(65535u * ((x + y) % 7) / 6);
      // Alpha rises along 3x + y and reaches 65535 only at the bottom-right pixel; for 17 x 11 the
      // divisor is 3 * 16 + 10 = 58.
      p[3] = uint16_t(65535u * (x * 3 + y) / (3 * (w - 1) + h - 1));
    }
  return px;
}

// Encodes with libavif (aom) near-losslessly; avifenc would do the same.
Bytes make_avif(const AvifCase& c, uint32_t w, uint32_t h) {
  avifImage* img = avifImageCreate(w, h, uint32_t(c.depth), c.yuv);
  img->yuvRange = c.range;
  img->matrixCoefficients = c.matrix;
  std::vector<uint16_t> px = ramp(w, h);
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, img);
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 16;
  // rgb borrows px's storage, so px must stay alive until avifImageRGBToYUV returns.
  rgb.pixels = reinterpret_cast<uint8_t*>(px.data());
  // 4 channels of 2 bytes each, so a row is w * 8 bytes with no padding.
  rgb.rowBytes = w * 8;
  // With ignoreAlpha set, the file gets no alpha item; the test checks this through reference's
  // has_alpha.
  rgb.ignoreAlpha = c.alpha ? AVIF_FALSE : AVIF_TRUE;
  // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that returns a
  // value.
  EXPECT_EQ(avifImageRGBToYUV(img, &rgb), AVIF_RESULT_OK);
  avifEncoder* enc = avifEncoderCreate();
  enc->codecChoice = AVIF_CODEC_CHOICE_AOM;
  enc->speed = 8;
  // A fixed low quantizer keeps the encode close to lossless, which the 0.03 bound against the
  // source ramp relies on.
  enc->minQuantizer = enc->maxQuantizer = 4;
  enc->minQuantizerAlpha = enc->maxQuantizerAlpha = 4;
  avifRWData out = AVIF_DATA_EMPTY;
  EXPECT_EQ(avifEncoderWrite(enc, img, &out), AVIF_RESULT_OK);
  // The bytes are copied out before out is freed.
  Bytes b(out.data, out.data + out.size);
  avifRWDataFree(&out);
  avifEncoderDestroy(enc);
  avifImageDestroy(img);
  return b;
}

// libavif's own decoding of the same file with nearest chroma, as floats.
std::vector<float> reference(const Bytes& file, bool& has_alpha) {
  avifDecoder* dec = avifDecoderCreate();
  avifImage* img = avifImageCreateEmpty();
  EXPECT_EQ(avifDecoderReadMemory(dec, img, file.data(), file.size()), AVIF_RESULT_OK);
  // Reports whether libavif found an alpha plane, so callers can compare it with what was encoded.
  has_alpha = img->alphaPlane != nullptr;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, img);
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 16;
  // Nearest upsampling matches the decoder's choice of chroma sample at floor(j/2), floor(i/2), so
  // the two can be compared pixel by pixel.
  rgb.chromaUpsampling = AVIF_CHROMA_UPSAMPLING_NEAREST;
  avifRGBImageAllocatePixels(&rgb);
  EXPECT_EQ(avifImageYUVToRGB(img, &rgb), AVIF_RESULT_OK);
  std::vector<float> out(size_t(img->width) * img->height * 4);
  for (uint32_t y = 0; y < img->height; ++y) {
    // Rows are stepped by rgb.rowBytes, not width * 8.
    const uint16_t* row = reinterpret_cast<const uint16_t*>(rgb.pixels + size_t(y) * rgb.rowBytes);
    // Dividing by 65535 puts the 16-bit samples on the decoder's 0..1 float scale.
    for (size_t i = 0; i < size_t(img->width) * 4; ++i) out[size_t(y) * img->width * 4 + i] = float(row[i]) / 65535.0f;
  }
  avifRGBImageFreePixels(&rgb);
  avifImageDestroy(img);
  avifDecoderDestroy(dec);
  return out;
}

TEST(AvifDecode, MatchesLibavifAcrossDepthsSubsamplingAndAlpha) {
  // Covers 8 and 10 bits; 4:2:0, 4:4:4, 4:2:2 and 4:0:0; alpha on and off; full and limited range;
  // and the BT.601, BT.709, BT.2020 NCL and identity matrices.
  const AvifCase cases[] = {
      {8, AVIF_PIXEL_FORMAT_YUV420, false, AVIF_RANGE_FULL, AVIF_MATRIX_COEFFICIENTS_BT601},
      {8, AVIF_PIXEL_FORMAT_YUV444, true, AVIF_RANGE_FULL, AVIF_MATRIX_COEFFICIENTS_BT601},
      {10, AVIF_PIXEL_FORMAT_YUV420, true, AVIF_RANGE_LIMITED, AVIF_MATRIX_COEFFICIENTS_BT709},
      {10, AVIF_PIXEL_FORMAT_YUV444, false, AVIF_RANGE_FULL, AVIF_MATRIX_COEFFICIENTS_BT2020_NCL},
      {8, AVIF_PIXEL_FORMAT_YUV422, false, AVIF_RANGE_LIMITED, AVIF_MATRIX_COEFFICIENTS_BT709},
      {8, AVIF_PIXEL_FORMAT_YUV400, false, AVIF_RANGE_FULL, AVIF_MATRIX_COEFFICIENTS_BT601},
      {8, AVIF_PIXEL_FORMAT_YUV444, false, AVIF_RANGE_FULL, AVIF_MATRIX_COEFFICIENTS_IDENTITY},
  };
  for (const AvifCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " bits, format " + std::to_string(int(c.yuv)) + ", alpha " +
                 std::to_string(c.alpha) + ", matrix " + std::to_string(int(c.matrix)));
    const uint32_t w = 17, h = 11;  // odd sizes: the last chroma column and row
    const Bytes file = make_avif(c, w, h);
    ops::io::DecodedImage r = ops::io::read_image_from_bytes(file);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.value().width, w);
    ASSERT_EQ(r.value().height, h);
    bool ref_alpha = false;
    const std::vector<float> ref = reference(file, ref_alpha);
    // The encoder wrote an alpha item exactly when the case asked for one.
    EXPECT_EQ(ref_alpha, c.alpha);
    // Rounding: libavif rounds to integers on the way; two steps of the depth.
    const float tol = 2.5f / float((1 << c.depth) - 1);
    float worst = 0;
    // All four channels count, alpha included.
    for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::fabs(r.value().data[i] - ref[i]));
    EXPECT_LE(worst, tol);
    // And close to the source ramp (the encode is nearly lossless).
    const std::vector<uint16_t> src = ramp(w, h);
    float far = 0;
    for (size_t i = 0; i < src.size(); ++i) {
      // Without an alpha item, every alpha sample must come out as exactly 1.0.
      if (i % 4 == 3 && !c.alpha) {
        EXPECT_EQ(r.value().data[i], 1.0f);
        continue;
      }
      // Grey output cannot match the coloured ramp, so 4:0:0 colour is not compared with the
      // source.
      if (c.yuv == AVIF_PIXEL_FORMAT_YUV400 && i % 4 != 3) continue;
      // Colour is compared with the source only at 4:4:4, because subsampled chroma spreads colour
      // across neighbouring pixels; alpha is compared whenever it exists.
      if (c.yuv == AVIF_PIXEL_FORMAT_YUV444 || i % 4 == 3) far = std::max(far, std::fabs(r.value().data[i] - float(src[i]) / 65535.0f));
    }
    EXPECT_LE(far, 0.03f);
  }
}

TEST(AvifDecode, ThreadCountDoesNotChangeTheResult) {
  // 33 x 21 is odd in both directions and large enough to be split among several threads.
  const Bytes file = make_avif({10, AVIF_PIXEL_FORMAT_YUV420, true, AVIF_RANGE_LIMITED, AVIF_MATRIX_COEFFICIENTS_BT709}, 33, 21);
  ops::RgbaFloatImage a, b;
  quiba::pool::with_threads(1, [&] { a = ops::io::read_image_from_bytes(file).value(); });
  quiba::pool::with_threads(8, [&] { b = ops::io::read_image_from_bytes(file).value(); });
  ASSERT_EQ(a.data.size(), b.data.size());
  // Bitwise equality, stricter than a float tolerance; the size is multiplied by 4, the bytes in
  // each float.
  EXPECT_EQ(std::memcmp(a.data.data(), b.data.data(), a.data.size() * 4), 0);
}

// Builds a Frame with black luma and neutral chroma at 1 << (depth - 1), which is 128 at 8 bits
// and 512 at 10. The subsampling flags are set first because chroma_width and chroma_height depend
// on them.
ad::Frame frame(uint32_t w, uint32_t h, int depth, bool full, int matrix, bool sx, bool sy) {
  ad::Frame f;
  f.width = w;
  f.height = h;
  f.bit_depth = depth;
  f.full_range = full;
  f.matrix = matrix;
  f.subsampled_x = sx;
  f.subsampled_y = sy;
  f.y.assign(size_t(w) * h, 0);
  f.u.assign(size_t(f.chroma_width()) * f.chroma_height(), uint16_t(1 << (depth - 1)));
  f.v = f.u;
  return f;
}

TEST(AvifDecode, ConversionEdgeCases) {
  // 10-bit limited BT.709: luma 64 is black, 940 white; neutral chroma gives grey.
  ad::Frame f = frame(2, 1, 10, false, 1, true, true);
  f.y = {64, 940};
  // A null alpha frame means no alpha plane.
  auto img = ad::to_rgba(f, nullptr);
  for (int c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(img.data[size_t(c)], 0.0f);
    EXPECT_FLOAT_EQ(img.data[4 + size_t(c)], 1.0f);
  }
  // With no alpha frame, alpha is exactly 1.
  EXPECT_EQ(img.data[3], 1.0f);
  // Identity matrix, full range: R = V/255, G = Y/255, B = U/255.
  ad::Frame id = frame(1, 1, 8, true, 0, false, false);
  id.y = {10};
  id.u = {20};
  id.v = {30};
  img = ad::to_rgba(id, nullptr);
  // Exact equality: the identity path does nothing beyond the division.
  EXPECT_EQ(img.data[0], 30.0f / 255.0f);
  EXPECT_EQ(img.data[1], 10.0f / 255.0f);
  EXPECT_EQ(img.data[2], 20.0f / 255.0f);
  // BT.601 and unspecified agree.
  ad::Frame a = frame(3, 3, 8, true, 6, true, true), b = a;
  b.matrix = 2;
  for (auto* x : {&a, &b}) {
    // Nine luma samples; a 3 x 3 image subsampled both ways has 2 x 2 chroma.
    x->y = {10, 50, 90, 130, 170, 210, 250, 30, 70};
    x->u = {40, 200, 90, 160};
    x->v = {220, 30, 128, 60};
  }
  EXPECT_EQ(ad::to_rgba(a, nullptr).data, ad::to_rgba(b, nullptr).data);
  // Odd sizes use the chroma sample at floor(j/2), floor(i/2): pixel (2,2) takes chroma 3.
  a.u = {128, 128, 128, 255};
  a.v = {128, 128, 128, 128};
  auto odd = ad::to_rgba(a, nullptr);
  // Pixel (2,2) starts at (2 * 3 + 2) * 4 = 32; a high U must push blue (offset 2) above red
  // (offset 0).
  EXPECT_GT(odd.data[(2 * 3 + 2) * 4 + 2], odd.data[(2 * 3 + 2) * 4 + 0]);
  // Alpha: sample / (2^da - 1), neither clamped nor range-adjusted.
  ad::Frame alpha = frame(2, 1, 8, false, 1, true, true);
  alpha.y = {0, 51};
  // Colour is the 10-bit frame f, while alpha has its own 8-bit depth.
  auto withalpha = ad::to_rgba(f, &alpha);
  EXPECT_EQ(withalpha.data[3], 0.0f);
  // 51 / 255 = 0.2.
  EXPECT_EQ(withalpha.data[7], 51.0f / 255.0f);
  // Monochrome: equal channels.
  ad::Frame mono = frame(1, 1, 8, true, 1, false, false);
  // Chroma planes are emptied, so the monochrome path must not read u or v.
  mono.monochrome = true;
  mono.u.clear();
  mono.v.clear();
  mono.y = {77};
  auto m = ad::to_rgba(mono, nullptr);
  EXPECT_EQ(m.data[0], m.data[1]);
  EXPECT_EQ(m.data[1], m.data[2]);
}

TEST(AvifDecode, Failures) {
  const Bytes good = make_avif({8, AVIF_PIXEL_FORMAT_YUV420, true, AVIF_RANGE_FULL, AVIF_MATRIX_COEFFICIENTS_BT601}, 9, 7);
  // A broken box structure behind a valid brand.
  Bytes broken(good.begin(), good.begin() + 40);
  auto r = ops::io::read_image_from_bytes(broken);
  ASSERT_FALSE(r.ok());
  // rfind with position 0 returns 0 only when the text starts with the prefix.
  EXPECT_EQ(r.error().rfind("avif: container could not be read: ", 0), 0u) << r.error();
  // Every prefix and flipped bytes: errors or images, never a crash.
  for (size_t cut = 12; cut < good.size(); cut += 3) {
    auto t = ops::io::read_image_from_bytes(Bytes(good.begin(), good.begin() + ptrdiff_t(cut)));
    if (!t.ok()) {
      // A prefix may still decode; only the error text is checked when it fails.
      EXPECT_EQ(t.error().rfind("avif: ", 0), 0u) << t.error();
    }
  }
  for (size_t i = 12; i < good.size(); i += 5) {
    Bytes t = good;
    // XOR with 0x5a flips four bits of every fifth byte from offset 12 on.
    t[i] ^= 0x5a;
    auto x = ops::io::read_image_from_bytes(t);
    if (!x.ok()) {
      EXPECT_EQ(x.error().rfind("avif: ", 0), 0u) << x.error();
    }
  }
  // Garbage as the AV1 item: the decoder refuses it.
  auto bad = ad::decode_av1(Bytes{0x12, 0x00, 0x0a, 0x0a, 0, 0, 0, 0});
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error.rfind("avif: ", 0), 0u);
}

TEST(AvifDecode, OwnEncoderOutputDecodes) {
  // Saved AVIF files (with their EXIF item and profile) decode again.
  ops::RgbaFloatImage img(6, 4);
  for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = (i % 4 == 3) ? 1.0f : float(i % 13) / 12.0f;
  nlohmann::json meta = nlohmann::json::object();
  // An empty JSON object is passed as metadata.
  auto enc = ops::io::encode_image(img, ops::io::OutFormat::Avif, {}, &meta);
  ASSERT_TRUE(enc.ok());
  auto back = ops::io::read_image_from_bytes(enc.bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value().width, 6u);
}

}  // namespace

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ops/meta_fixtures.h"

namespace {

// Files made by the avifenc tool, where it is installed.
TEST(AvifDecode, AvifencFiles) {
  // An empty path means the tool was not found, and the test is skipped.
  const std::string avifenc = metafix::find_tool("avifenc");
  if (avifenc.empty()) GTEST_SKIP() << "avifenc not installed (the libavif encoder cases above cover CI)";
  // The process id keeps concurrent runs from sharing a folder.
  const std::string dir = testing::TempDir() + "avifenc_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  // Source: a PNG with alpha from the system's encoder.
  ops::RgbaFloatImage img(19, 13);
  for (uint32_t y = 0; y < 13; ++y)
    for (uint32_t x = 0; x < 19; ++x) {
      float* p = img.data.data() + (size_t(y) * 19 + x) * 4;
      p[0] = float(x) / 18.0f;
      p[1] = float(y) / 12.0f;
      p[2] = 0.5f;
      // x + y peaks at 18 + 12 = 30, so alpha reaches exactly 1.0 at the bottom-right.
      p[3] = float(x + y) / 30.0f;
    }
  ASSERT_EQ(ops::io::write_image_with_meta(dir + "/src.png", img, {}, nullptr), "");
  ops::RgbaFloatImage opaque = img;
  for (size_t i = 3; i < opaque.data.size(); i += 4) opaque.data[i] = 1.0f;
  ASSERT_EQ(ops::io::write_image_with_meta(dir + "/opaque.png", opaque, {}, nullptr), "");
  for (const char* depth : {"8", "10"})
    for (const char* yuv : {"420", "444"})
      for (bool alpha : {true, false}) {
        SCOPED_TRACE(std::string(depth) + " " + yuv + (alpha ? " alpha" : ""));
        const std::string out = dir + "/t.avif";
        // The trailing space separates the source path from the output path in the command.
        const std::string src = dir + (alpha ? "/src.png " : "/opaque.png ");
        // A single thread and quantizers of 0 to 2 keep avifenc close to lossless.
        metafix::run(avifenc + " -j 1 --min 0 --max 2 -d " + depth + " -y " + yuv + " " + src + out);
        std::ifstream f(out, std::ios::binary);
        Bytes file((std::istreambuf_iterator<char>(f)), {});
        ASSERT_FALSE(file.empty());
        auto r = ops::io::read_image(out);
        ASSERT_TRUE(r.ok()) << r.error();
        bool ref_alpha = false;
        const std::vector<float> ref = reference(file, ref_alpha);
        float worst = 0;
        for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::fabs(r.value().data[i] - ref[i]));
        // The 8-bit step is used for both depths, so the 10-bit cases get a looser bound.
        EXPECT_LE(worst, 2.5f / 255.0f);
        EXPECT_EQ(ref_alpha, alpha);
        // Alpha kept from the source within rounding (1.0 without an alpha item).
        const ops::RgbaFloatImage& want = alpha ? img : opaque;
        float aw = 0;
        for (size_t i = 3; i < want.data.size(); i += 4) aw = std::max(aw, std::fabs(r.value().data[i] - want.data[i]));
        // Allows three 8-bit steps of rounding between the source alpha and the decoded alpha.
        EXPECT_LE(aw, 3.0f / 255.0f);
        // Removing the output means a failed avifenc run leaves no stale file for the next case to
        // read.
        std::filesystem::remove(out);
      }
  std::filesystem::remove_all(dir);
}

}  // namespace
