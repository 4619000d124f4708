// End-to-end: images through quiba-run, from the declared input slot through
// the script to the declared output file or standard output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ops/image_fixtures.h"
#include "ops/codecs/io.h"
#include "ops/testing_images.h"
#include "common/scoped_env.h"
#include "run_process.h"

namespace fs = std::filesystem;

namespace {

using fixtures::Bytes;
using testing_images::solid;
using quiba_test::run_program;

// 8-bit RGBA rows of a w x h image: red ramp, green ramp, blue 64, alpha a.
Bytes rgba_ramp(uint32_t w, uint32_t h, uint8_t a) {
  Bytes b;
  // Integer division keeps each ramp below 255. For w = 4 the reds are 0, 63, 127 and 191, so the
  // last column gets 191. Each pixel is four bytes, row after row, which is the layout make_png's
  // colour type 6 (RGBA) reads.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) b.insert(b.end(), {uint8_t(x * 255 / w), uint8_t(y * 255 / h), 64, a});
  return b;
}

// Encodes with empty options and a null last argument. A failed encode records a non-fatal failure
// with the encoder's error, and the caller still gets r.bytes, so the test goes on.
Bytes encode(const ops::RgbaFloatImage& img, ops::io::OutFormat f) {
  auto r = ops::io::encode_image(img, f, {}, nullptr);
  EXPECT_TRUE(r.ok()) << r.error;
  return r.bytes;
}

// Reads a checked-in fixture from the source tree by absolute path, so the result does not depend
// on the folder the test runs in.
Bytes data_file(const std::string& name) {
  return fixtures::read_all(std::string(QUIBA_SOURCE_DIR) + "/tests/ops/data/" + name);
}

// compare on a prefix of s never throws here, because position 0 is always valid. If s is shorter
// than p, the compared part differs from p and the result is false.
bool starts_with(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// Gives each test its own folder under the system temp directory, named by process id and test
// name. Tests can therefore run in parallel processes without sharing files.
class RoundTripE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quiba_e2e_roundtrip_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything already at that path, so files left under the same pid and test name cannot
    // change what a test sees.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // fs::canonical needs the folder to exist, so it comes after create_directories. It resolves
    // links in the temp path, so dir_ names the real location.
    dir_ = fs::canonical(dir_);
  }
  // Runs after a failed test as well, so no output folder outlives its test.
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& rel, const std::string& text) {
    // Binary mode writes strings such as the "\r\n" inside the fake PNG signature byte for byte.
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // run starts.
    std::ofstream(dir_ / rel, std::ios::binary) << text;
    return rel;
  }
  std::string write(const std::string& rel, const Bytes& b) {
    fixtures::write_all((dir_ / rel).string(), b);
    return rel;
  }
  Bytes read(const std::string& rel) { return fixtures::read_all((dir_ / rel).string()); }
  // Passes dir_ as the folder quiba-run works in. That is why every test gives and expects paths
  // relative to the test folder.
  quiba_test::ProcessResult run(const std::vector<std::string>& args) { return run_program(QUIBA_RUN_EXE, args, dir_); }
  fs::path dir_;
};

// The metadata line goes to standard error along with the ✓ line, so standard output stays free
// for --OUT=-. quality 85 is passed whatever the output format, and PNG outputs still save with
// it.
const std::string kRoundtripCopy =
    "//!INPUT: IN\n//!OUTPUT: OUT\n"
    "const img = Engine.loadImage(IN);\n"
    "console.log(JSON.stringify(img.meta().tavrelon));\n"
    "img.save(OUT, {quality: 85});\n"
    "img.free();\n";

// The JSON keys come out in alphabetical order. fileSize is the byte count of the encoded JPEG,
// and sourcePath is "(buffer:IN)" because the image came through the input slot, not a path.
TEST_F(RoundTripE2E, CopyJpegToLossyWebp) {
  const Bytes jpeg = encode(solid(40, 30, 0.8f, 0.4f, 0.2f, 1), ops::io::OutFormat::Jpeg);
  write("photo.jpg", jpeg);
  write("copy.js", kRoundtripCopy);
  const auto r = run({"copy.js", "--IN=photo.jpg", "--OUT=out/copy.webp"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "{\"bitDepth\":8,\"colorSpace\":\"sRGB\",\"fileSize\":" + std::to_string(jpeg.size()) +
                       ",\"format\":\"jpeg\",\"height\":30,\"mime\":\"image/jpeg\",\"sourcePath\":\"(buffer:IN)\","
                       "\"width\":40}\n"
                       "\u2713 OUT \u2192 out/copy.webp\n");
  EXPECT_EQ(r.out, "");
  const Bytes webp = read("out/copy.webp");
  ASSERT_GE(webp.size(), 16u);
  // RIFF layout: bytes 0–3 are "RIFF", 4–7 a length, 8–11 "WEBP", and 12–15 the first chunk's tag,
  // checked next together with "WEBP".
  EXPECT_EQ(std::string(webp.begin(), webp.begin() + 4), "RIFF");
  // Extended layout (it carries the EXIF stamp) around a lossy bitstream.
  EXPECT_EQ(std::string(webp.begin() + 8, webp.begin() + 16), "WEBPVP8X");
  // "VP8 " with a trailing space is the tag of a lossy bitstream chunk, so this checks the image
  // data itself is lossy inside the extended wrapper.
  EXPECT_NE(std::string(webp.begin(), webp.end()).find("VP8 "), std::string::npos);
  auto back = ops::io::read_image_from_bytes(webp);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value().width, 40u);
  EXPECT_EQ(back.value().height, 30u);
  // data[0] is the first pixel's red. The wide tolerance covers two lossy encodes in a row, JPEG
  // and then WebP.
  EXPECT_NEAR(back.value().data[0], 0.8f, 0.05f);
}

TEST_F(RoundTripE2E, EveryReadableInputFormatLoads) {
  write("size.js",
        "//!INPUT: IN\nconst i = Engine.loadImage(IN); const t = i.meta().tavrelon;\n"
        "console.log(`${i.width}x${i.height} ${t.format} ${t.bitDepth}`); i.free();\n");
  Bytes png16_rows;
  // A 6x4 RGB image at 16 bits needs 6 * 4 * 3 = 72 samples, each two bytes: high byte i and low
  // byte 0x80, 144 bytes in all.
  for (int i = 0; i < 6 * 4 * 3; ++i) png16_rows.insert(png16_rows.end(), {uint8_t(i), 0x80});
  // A two-entry palette, red then blue. The GIF's six indices alternate between the two across its
  // 3x2 pixels.
  std::vector<GifColorType> palette = {{255, 0, 0}, {0, 0, 255}};
  struct Case {
    std::string file;
    Bytes bytes;
    std::string expect;
  } cases[] = {
      {"a.png", fixtures::make_png(7, 5, 8, 6, rgba_ramp(7, 5, 255)), "7x5 png 8"},
      {"b.png", fixtures::make_png(6, 4, 16, 2, png16_rows), "6x4 png 16"},
      {"c.jpg", encode(solid(9, 3, 0.1f, 0.2f, 0.3f, 1), ops::io::OutFormat::Jpeg), "9x3 jpeg 8"},
      {"d.gif", fixtures::make_gif(3, 2, {0, 1, 0, 1, 0, 1}, palette), "3x2 gif 8"},
      {"e.webp", fixtures::make_webp(5, 6, rgba_ramp(5, 6, 200), true), "5x6 webp 8"},
      {"f.bmp", data_file("bmp_24bit.bmp"), "5x3 bmp 8"},
      {"g.ico", data_file("icon_32bit.ico"), "5x3 undefined 8"},  // no magic rule knows icons
  };
  // Each case goes through the IN slot, so only the decoded size, format name and bit depth are
  // compared. The icon reports its format as undefined.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write(c.file, c.bytes);
    const auto r = run({"size.js", "--IN=" + c.file});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, c.expect + "\n");
  }
  // TIFF is read from a path whose name ends in .tiff.
  write("h.tiff", fixtures::make_tiff_rgba((dir_ / "tmp.tiff").string(), 4, 7, rgba_ramp(4, 7, 255)));
  // Under //!NOIMAGE the script loads the file by its own relative path. Its sourcePath is
  // therefore "h.tiff", not a "(buffer:…)" slot name.
  write("tiff.js",
        "//!NOIMAGE\nconst i = Engine.loadImage('h.tiff'); const t = i.meta().tavrelon;\n"
        "console.log(`${i.width}x${i.height} ${t.format} ${t.bitDepth} ${t.sourcePath}`); i.free();\n");
  const auto r = run({"tiff.js"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "4x7 tiff 8 h.tiff\n");
}

TEST_F(RoundTripE2E, HalfTransparentPngKeepsItsAlpha) {
  write("in.png", fixtures::make_png(4, 3, 8, 6, rgba_ramp(4, 3, 128)));
  write("copy.js", kRoundtripCopy);
  const auto r = run({"--silent", "copy.js", "--IN=in.png", "--OUT=out.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Bytes png = read("out.png");
  // The PNG signature (8 bytes), IHDR length (4), chunk type (4), width (4) and height (4) end at
  // byte 24. Byte 24 is the bit depth and 25 the colour type, so 26 bytes is the least that can be
  // checked.
  ASSERT_GE(png.size(), 26u);
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 6);  // RGBA
  auto back = ops::io::read_image_from_bytes(png);
  ASSERT_TRUE(back.ok()) << back.error();
  const Bytes src = rgba_ramp(4, 3, 128);
  // Exact equality: each 8-bit value v must read back as v / 255. A change of one step in any
  // channel fails here, the alpha of 128 included.
  for (size_t i = 0; i < src.size(); ++i) EXPECT_EQ(back.value().data[i], src[i] / 255.0f) << i;
}

TEST_F(RoundTripE2E, SixteenBitPngStaysSixteenBit) {
  Bytes rows;
  // The low bytes 0x35 + i differ for every sample, so any output that kept only the high bytes
  // would no longer match the input.
  for (int i = 0; i < 3 * 2 * 3; ++i) rows.insert(rows.end(), {uint8_t(0x10 * i), uint8_t(0x35 + i)});
  write("deep.png", fixtures::make_png(3, 2, 16, 2, rows));
  write("deep.js",
        "//!INPUT: IN\n//!OUTPUT: OUT\nconst i = Engine.loadImage(IN);\n"
        "console.log(i.getMeta('tavrelon').bitDepth); i.save(OUT, {bitDepth: 16}); i.free();\n");
  const auto r = run({"deep.js", "--IN=deep.png", "--OUT=deep_out.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // "16" is the bit depth the script logs for the input, and the ✓ line follows it.
  EXPECT_EQ(r.err, "16\n\u2713 OUT \u2192 deep_out.png\n");
  const Bytes png = read("deep_out.png");
  ASSERT_GE(png.size(), 26u);
  EXPECT_EQ(png[24], 16);
  // Colour type 2 means no alpha channel was stored, since every input pixel is opaque.
  EXPECT_EQ(png[25], 2);  // opaque: RGB
  auto in = ops::io::read_image_from_bytes(read("deep.png"));
  auto out = ops::io::read_image_from_bytes(png);
  ASSERT_TRUE(in.ok() && out.ok());
  // Both files are decoded to float samples, so equal vectors mean every 16-bit value came through
  // unchanged.
  EXPECT_EQ(in.value().data, out.value().data);  // every 16-bit sample survives
}

TEST_F(RoundTripE2E, StandardOutputEncodings) {
  // Left half opaque red, right half fully transparent.
  Bytes rows;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) rows.insert(rows.end(), {255, 0, 0, uint8_t(x < 8 ? 255 : 0)});
  write("in.png", fixtures::make_png(16, 8, 8, 6, rows));
  write("copy.js", kRoundtripCopy);
  // The format is given with a leading dot and in capitals, and is still read as JPEG.
  auto r = run({"copy.js", "--IN=in.png", "--OUT=-", "--stdout-format=.JPG"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With --OUT=- no ✓ line is printed, so standard error holds only the script's own log line.
  EXPECT_EQ(r.err.find("\u2713"), std::string::npos) << r.err;
  ASSERT_TRUE(starts_with(r.out, "\xFF\xD8\xFF")) << r.out.size();
  auto jpeg = ops::io::read_image_from_bytes(Bytes(r.out.begin(), r.out.end()));
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  // Pixel (13, 4) lies in the transparent right half. JPEG has no alpha, so its green above 0.95
  // shows a white fill. Pixel (2, 4) is red, whose green stays near 0.
  EXPECT_GT(jpeg.value().px(13, 4)[1], 0.95f);  // transparent became white
  EXPECT_LT(jpeg.value().px(2, 4)[1], 0.1f);

  struct Case {
    const char* format;
    const char* magic;
  } cases[] = {{"png", "\x89PNG"}, {"webp", "RIFF"}, {"jpeg", "\xFF\xD8\xFF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    r = run({"copy.js", "--IN=in.png", "--OUT=-", std::string("-stdout-format=") + c.format});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(starts_with(r.out, c.magic));
    auto back = ops::io::read_image_from_bytes(Bytes(r.out.begin(), r.out.end()));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value().width, 16u);
  }
  // PNG and WebP on standard output keep the alpha exactly.
  for (const char* f : {"png", "webp"}) {
    r = run({"copy.js", "--IN=in.png", "--OUT=-", std::string("--stdout-format=") + f});
    auto back = ops::io::read_image_from_bytes(Bytes(r.out.begin(), r.out.end()));
    ASSERT_TRUE(back.ok());
    // Column 15 is in the transparent half and column 0 in the opaque half. The exact 0 and 1 show
    // neither format blended the alpha.
    EXPECT_EQ(back.value().px(15, 0)[3], 0.0f) << f;
    EXPECT_EQ(back.value().px(0, 0)[3], 1.0f) << f;
  }

  // GIF is refused for standard output: the run fails and writes no bytes there.
  r = run({"copy.js", "--IN=in.png", "--OUT=-", "--stdout-format=gif"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("error: unsupported --stdout-format=`gif`\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(RoundTripE2E, InputProblems) {
  write("copy.js", kRoundtripCopy);
  // Without --IN the run fails, and its message names both the flag and the directive that
  // requires it.
  auto r = run({"copy.js", "--OUT=x.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: missing required input --IN=<path>  (script declares //!INPUT: IN)\n");

  // The file carries a real PNG signature followed by text. It can be read but not decoded, which
  // gives the "cannot decode" message rather than "cannot read".
  write("bad.png", "\x89PNG\r\n\x1a\n this is no image at all");
  r = run({"copy.js", "--IN=bad.png", "--OUT=x.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(starts_with(r.err, "error: cannot decode input IN=\"bad.png\": ")) << r.err;
  // The run stops at the input, so the declared output file is never created.
  EXPECT_FALSE(fs::exists(dir_ / "x.png"));

  // A truncated PNG: the header is right, the data stops early.
  const Bytes good = fixtures::make_png(20, 20, 8, 6, rgba_ramp(20, 20, 255));
  // The first half of a valid 20x20 PNG: the header is intact but the image data ends early.
  write("cut.png", Bytes(good.begin(), good.begin() + long(good.size() / 2)));
  r = run({"copy.js", "--IN=cut.png", "--OUT=x.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(starts_with(r.err, "error: cannot decode input IN=\"cut.png\": ")) << r.err;

  // A file that does not exist fails earlier, at reading, with "cannot read input".
  r = run({"copy.js", "--IN=missing.png", "--OUT=x.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(starts_with(r.err, "error: cannot read input IN=\"missing.png\": ")) << r.err;
}

TEST_F(RoundTripE2E, OutputsTheScriptDidNotWrite) {
  write("none.js", "//!INPUT: IN\n//!OUTPUT: OUT\nEngine.loadImage(IN).free();\n");
  write("in.png", fixtures::make_png(2, 2, 8, 6, rgba_ramp(2, 2, 255)));
  // A declared output the script never saves is only a warning: the exit code stays 0 and no file
  // appears.
  auto r = run({"--silent", "none.js", "--IN=in.png", "--OUT=never.png"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "warning: output \"OUT\" was not written by the script\n");
  EXPECT_FALSE(fs::exists(dir_ / "never.png"));

  r = run({"none.js", "--IN=in.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: missing required output --OUT=<path>  (script declares //!OUTPUT: OUT)\n");

  // Without output directives OUTPUT is implicit: silent when unused, an
  // error when written without a binding.
  write("implicit.js",
        "//!PARAM: SAVE:boolean=false\nconst i = Engine.createImage(2, 2, 'red'); if (SAVE) i.save(OUTPUT); i.free();\n");
  r = run({"implicit.js"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The script writes OUTPUT with no --OUTPUT given, which fails the run.
  r = run({"implicit.js", "--SAVE=true"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "error: missing required output --OUTPUT=<path>  (the script wrote to the default output key OUTPUT)\n");
  // Without a batch {stem} is empty; a name that is only ".png" has no
  // extension, so the stored format has to name the encoding.
  r = run({"implicit.js", "--SAVE=true", "--OUTPUT=o/{stem}.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: cannot save o/.png: unsupported format \u2014 use .png, .jpg, .webp or .avif\n");
  write("fmt.js", "const i = Engine.createImage(2, 2, 'red'); i.save(OUTPUT, {format: 'PNG'}); i.free();\n");
  r = run({"fmt.js", "--OUTPUT=o/{stem}.png"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "\u2713 OUTPUT \u2192 o/.png\n");
  // The second byte of the PNG signature is 'P', so the explicit format: 'PNG' chose the encoding.
  EXPECT_EQ(read("o/.png").at(1), 'P');
}

TEST_F(RoundTripE2E, SavingToPathsAndTheLastSaveWins) {
  write("in.png", fixtures::make_png(3, 3, 8, 6, rgba_ramp(3, 3, 255)));
  write("two.js",
        "//!INPUT: IN\n//!OUTPUT: OUT\nconst a = Engine.loadImage(IN); const b = Engine.loadImage(IN);\n"
        "b.invert(); a.save(OUT); b.save(OUT);\n"
        "a.save('deep/er/side.jpg', {quality: 0}); Engine.saveImage(b, 'side.webp', {lossy: true});\n"
        "try { a.save('x.tif'); } catch (e) { console.log(e.message); }\n"
        "try { a.save('y.jpg', {bitDepth: 16}); } catch (e) { console.log(e.message); }\n"
        "try { a.save(OUT, {bitDepth: 12}); } catch (e) { console.log(e.message); }\n"
        "a.free(); b.free();\n");
  // The three caught errors are logged while the script runs. The ✓ line comes after them, once
  // the run ends.
  const auto r = run({"two.js", "--IN=in.png", "--OUT=o.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "cannot save x.tif: unsupported format \u2014 use .png, .jpg, .webp or .avif\n"
            "bitDepth 16 is only available for PNG \u2014 JPEG, WebP and AVIF store 8 bits per channel\n"
            "save: bitDepth must be 8 or 16, got 12\n"
            "\u2713 OUT \u2192 o.png\n");
  auto out = ops::io::read_image_from_bytes(read("o.png"));
  ASSERT_TRUE(out.ok());
  const Bytes src = rgba_ramp(3, 3, 255);
  // src[0] is 0, the first column's red, so the inverted second save gives (255 - 0) / 255 = 1.0.
  // This proves b's save replaced a's.
  EXPECT_EQ(out.value().data[0], (255 - src[0]) / 255.0f);  // the inverted second save
  // The missing folders deep/er are created for the save, and quality 0 is accepted.
  const Bytes jpeg = read("deep/er/side.jpg");
  EXPECT_TRUE(starts_with(std::string(jpeg.begin(), jpeg.end()), "\xFF\xD8\xFF"));
  const Bytes webp = read("side.webp");
  ASSERT_GE(webp.size(), 16u);
  // The lossy WebP is still in the extended layout, which carries the stamp.
  EXPECT_EQ(std::string(webp.begin() + 8, webp.begin() + 16), "WEBPVP8X");  // stamped: extended layout
  EXPECT_NE(std::string(webp.begin(), webp.end()).find("VP8 "), std::string::npos);
}

TEST_F(RoundTripE2E, EncodedOutputsGoThroughTheBinarySlot) {
  write("in.png", fixtures::make_png(3, 2, 8, 6, rgba_ramp(3, 2, 255)));
  write("tiff.js", "//!INPUT: IN\n//!OUTPUT: OUT\nconst a = Engine.loadImage(IN); a.saveTIFF(OUT); a.free();\n");
  auto r = run({"tiff.js", "--IN=in.png", "--OUT=t/one.tiff"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Encoded bytes from saveTIFF go through the binary slot, so the ✓ line also names their MIME
  // type.
  EXPECT_EQ(r.err, "\u2713 OUT (image/tiff) \u2192 t/one.tiff\n");
  const Bytes tiff = read("t/one.tiff");
  ASSERT_GE(tiff.size(), 4u);
  EXPECT_TRUE(tiff[0] == 'I' || tiff[0] == 'M');
  r = run({"tiff.js", "--IN=in.png", "--OUT=-"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // On standard output the same TIFF bytes come out unchanged, with no ✓ line.
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), tiff);
}

TEST_F(RoundTripE2E, SealedSavesReportTheMissingHelper) {
  write("in.png", fixtures::make_png(2, 2, 8, 6, rgba_ramp(2, 2, 255)));
  write("seal.js",
        "//!INPUT: IN\n//!OUTPUT: OUT\nconst a = Engine.loadImage(IN);\n"
        "for (const [k, o] of [[OUT, {seal: true}], ['x.gif', {seal: {title: 'T'}}]]) {\n"
        "  try { a.save(k, o); } catch (e) { console.log(e.message); }\n}\na.free();\n");
  // The helper lies beside quiba-run in the build; the empty QUIBA_SEAL hides it.
  const quiba_test::ScopedEnv no_helper("QUIBA_SEAL", "");
  const auto r = run({"seal.js", "--IN=in.png", "--OUT=o.jpg"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The first save fails because the helper is missing, and the GIF save fails on its format.
  // Since no save of OUT succeeded, the run ends with the not-written warning, still exiting 0.
  EXPECT_EQ(r.err,
            "quiba-seal nicht gefunden \u2014 es geh\u00f6rt zu ZUD Quendra / Tavrelon und liegt neben quiba-run."
            " Gesucht: nirgends, denn QUIBA_SEAL ist leer gesetzt.\n"
            "cannot seal x.gif: unsupported format \u2014 use .png, .jpg, .webp or .avif\n"
            "warning: output \"OUT\" was not written by the script\n");
}

TEST_F(RoundTripE2E, KeptInputsReachEveryBatchItem) {
  write("a.png", fixtures::make_png(2, 1, 8, 6, rgba_ramp(2, 1, 255)));
  write("b.png", fixtures::make_png(3, 1, 8, 6, rgba_ramp(3, 1, 255)));
  write("logo.png", fixtures::make_png(5, 4, 8, 6, rgba_ramp(5, 4, 255)));
  write("batch.js",
        "//!INPUT: IN\n//!INPUT: LOGO\n//!OUTPUT: OUT\n"
        "const i = Engine.loadImage(IN); const l = Engine.loadImage(LOGO);\n"
        "console.log(`${i.width} ${l.width}x${l.height} ${l.meta().tavrelon.sourcePath}`);\n"
        "i.save(OUT); i.free(); l.free();\n");
  // "?.png" matches a.png and b.png but not logo.png, since "?" is a single character. Worked
  // example: a.png is item 0 of 2, so its output is out/a_0of2.png.
  const auto r = run({"batch.js", "--IN=?.png", "--LOGO=logo.png", "--OUT=out/{stem}_{idx}of{n}.{ext}"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // LOGO holds one file and reaches every item through its slot, so each item logs "5x4
  // (buffer:LOGO)" after its own width.
  EXPECT_EQ(r.err,
            "batch: 2 file(s) via --IN\n2 5x4 (buffer:LOGO)\n\u2713 OUT \u2192 out/a_0of2.png\n"
            "3 5x4 (buffer:LOGO)\n\u2713 OUT \u2192 out/b_1of2.png\n");
  EXPECT_TRUE(fs::exists(dir_ / "out/a_0of2.png"));
  EXPECT_TRUE(fs::exists(dir_ / "out/b_1of2.png"));
}

}  // namespace

namespace {

// The example scripts of scripts/example: a generated picture, then a copy.
TEST_F(RoundTripE2E, ExampleScriptsRun) {
  const std::string examples = std::string(QUIBA_SOURCE_DIR) + "/examples/";
  // The first run generates a 32x32 picture. The second run reads that file, so the two must run
  // in this order.
  auto r = run({examples + "noise.js", "--SIZE=32", "--OUT=out/noise.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "\u2713 OUT \u2192 out/noise.png\n");
  r = run({examples + "copy.js", "--IN=out/noise.png", "--OUT=out/copy.webp"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The copy script logs the input's metadata, which names the PNG format and the height of 32 set
  // by --SIZE.
  EXPECT_NE(r.err.find("\"format\":\"png\",\"height\":32,"), std::string::npos) << r.err;
  auto back = ops::io::read_image_from_bytes(read("out/copy.webp"));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value().width, 32u);
}

}  // namespace
