// The measuring natives and their script library functions, run in a real
// engine: exact JSON texts, error forms, and what the methods return.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "js/handles.h"
#include "js/image.h"
#include "script_fixture.h"

namespace {

// Both helpers join the setup and the statement into one script, so variables from the setup stay
// in scope.
class MeasureScript : public quiba_test::ScriptTest {
 protected:
  // The message of what the statement throws, or "no throw".
  static std::string thrown(const std::string& setup, const std::string& statement) {
    return run(setup + "; try { " + statement + "; 'no throw' } catch (e) { e.message }");
  }
  // Whether the statement throws the engine's TypeError.
  static std::string type_error(const std::string& setup, const std::string& statement) {
    return run(setup + "; try { " + statement + "; 'no throw' } catch (e) { e instanceof TypeError }");
  }
};

TEST_F(MeasureScript, JsonTextsInKeyOrder) {
  const std::string one = "const a = Engine.createImage(1, 1, [0.5, 0, 1, 1])";
  // For the pixel [0.5, 0, 1, 1], green sits at 0 and counts as clipped low; blue and alpha sit at
  // 1 and count as clipped high. Keys keep a fixed order, not sorted.
  EXPECT_EQ(run(one + "; Engine._stats(a.id)"),
            "{\"mean\":[0.5,0,1,1],\"min\":[0.5,0,1,1],\"max\":[0.5,0,1,1],\"stddev\":[0,0,0,0],\"sharpness\":0,"
            "\"clippedLow\":[0,1,0,0],\"clippedHigh\":[0,0,1,1],\"transparentFraction\":0}");
  EXPECT_EQ(run(one + "; Engine._compare(a.id, a.id, true, 0)"),
            "{\"mse\":0,\"psnr\":\"Infinity\",\"mae\":0,\"maxDiff\":0,\"differingPixels\":0,\"differingFraction\":0}");
  // With 2 bins, 0.5 and 1 fall in bin 1 and 0 falls in bin 0.
  EXPECT_EQ(run(one + "; Engine._histogram(a.id, 2)"), "{\"bins\":2,\"r\":[0,1],\"g\":[1,0],\"b\":[0,1],\"a\":[0,1]}");
  EXPECT_EQ(run("const a = Engine.createImage(3, 2, [1, 0, 0, 1]); Engine._dominantColors(a.id, 5)"),
            "{\"colors\":[{\"hex\":\"#ff0000\",\"r\":255,\"g\":0,\"b\":0,\"fraction\":1}]}");
  // An image created without a colour gives an empty colour list.
  EXPECT_EQ(run("const a = Engine.createImage(3, 2); Engine._dominantColors(a.id, 5)"), "{\"colors\":[]}");
  EXPECT_EQ(run("const a = Engine.createImage(5, 5, 'black'); Engine._perceptualHash(a.id)"),
            "{\"hash\":\"0000000000000000\"}");
  EXPECT_EQ(run("const a = Engine.createImage(2, 1, [0, 0, 0, 1]);"
                "Engine._colorStats(a.id)"),
            "{\"mean\":[-9,-9,-9],\"std\":[0,0,0]}");
}

TEST_F(MeasureScript, HistogramBinsAndCounts) {
  const std::string one = "const a = Engine.createImage(1, 1, [0.5, 0, 1, 1])";
  // 16 bins by default: 0.5 x 16 = 8 gives bin 8, 0 gives bin 0, and 1 lands in the top bin, 15.
  EXPECT_EQ(run(one + "; const h = a.histogram(); [h.bins, h.r[8], h.g[0], h.b[15], h.a[15], h.r.length].join(' ')"),
            "16 1 1 1 1 16");
  EXPECT_EQ(run(one + "; JSON.parse(Engine._histogram(a.id, 16)).r[8]"), "1");
  // A fractional bin count is truncated: 2.9 gives 2 bins.
  EXPECT_EQ(run(one + "; a.histogram(2.9).r.length"), "2");
  EXPECT_EQ(thrown(one, "a.histogram(300)"), "histogram: bins must be 1..=256, got 300");
  EXPECT_EQ(thrown(one, "a.histogram(0)"), "histogram: bins must be 1..=256, got 0");
  // The raw native turns -5 into 0 before the range check, so it reports "got 0".
  EXPECT_EQ(run(one + "; Engine._histogram(a.id, -5)"), "{\"error\":\"histogram: bins must be 1..=256, got 0\"}");
}

TEST_F(MeasureScript, CompareFromTheScriptLibrary) {
  EXPECT_EQ(run("const a = Engine.createImage(4, 4, [0.2, 0.4, 0.6, 1]); const r = a.compare(a);"
                "[r.psnr === Infinity, r.mse, r.differingPixels].join(' ')"),
            "true 0 0");
  EXPECT_EQ(thrown("const a = Engine.createImage(2, 2); const b = Engine.createImage(3, 2)", "a.compare(b)"),
            "compare: dimensions differ — 2x2 vs 3x2");
  // a is opaque grey, and b is the same grey at alpha 0 with pixel (0,0) red raised to 0.7. With
  // alpha both pixels differ; without it only (0,0) does; a tolerance of 0.25 covers the 0.2 gap.
  const std::string pair =
      "const a = Engine.createImage(2, 1, [0.5, 0.5, 0.5, 1]); const b = Engine.createImage(2, 1, [0.5, 0.5, 0.5, 0]);"
      "b.setPixel(px(0, 0), new Pixel(0.7, 0.5, 0.5, 0))";
  EXPECT_EQ(run(pair + "; [a.compare(b).differingPixels, a.compare(b, {alpha: false}).differingPixels,"
                       " a.compare(b, {alpha: false, tolerance: 0.25}).differingPixels].join(' ')"),
            "2 1 0");
  // Without alpha, one red difference of 0.2 gives 0.04 over 2 pixels x 3 channels: 0.04 / 6 =
  // 0.006667.
  EXPECT_EQ(run(pair + "; a.compare(b, {alpha: false}).mse.toFixed(6)"), "0.006667");
  // alpha must be a boolean; 1 is a TypeError, not truthy.
  EXPECT_EQ(type_error(pair, "a.compare(b, {alpha: 1})"), "true");
  const std::string a = "const a = Engine.createImage(2, 2); const id = a.id";
  // The bad-handle error names both ids as first/second, and 7e9 is shown as a whole number.
  EXPECT_EQ(run(a + "; Engine._compare(id, 7e9, true, 0) === `{\"error\":\"invalid image handle(s) ${id}/7000000000\"}`"),
            "true");
}

TEST_F(MeasureScript, StatsColorsAndHashFromTheScriptLibrary) {
  // At alpha 0.5 transparentFraction is already 1, and a uniform image has sharpness 0.
  EXPECT_EQ(run("const a = Engine.createImage(3, 3, [0.25, 0.5, 0.75, 0.5]); const s = a.stats();"
                "[s.mean.join(','), s.sharpness, s.transparentFraction, Object.keys(s).join(',')].join(' ')"),
            "0.25,0.5,0.75,0.5 0 1 mean,min,max,stddev,sharpness,clippedLow,clippedHigh,transparentFraction");
  // A count of 0 still returns the single colour.
  EXPECT_EQ(run("const a = Engine.createImage(4, 4, [1, 0, 0, 1]); const c = a.dominantColors(0);"
                "[c.length, c[0].hex, c[0].fraction].join(' ')"),
            "1 #ff0000 1");
  EXPECT_EQ(run("const a = Engine.createImage(4, 4); a.dominantColors().length"), "0");
  EXPECT_EQ(run("const a = Engine.createImage(16, 8, 'black'); a.perceptualHash()"), "0000000000000000");
  // Nine columns shading from white to dark give an all-ones hash; all black gives all zeros.
  EXPECT_EQ(run("const a = Engine.createImage(9, 4); for (let x = 0; x < 9; x++) "
                "a.fillRectangle(x, 0, 1, 4, [1 - x / 9, 1 - x / 9, 1 - x / 9, 1]); a.perceptualHash()"),
            "ffffffffffffffff");
}

TEST_F(MeasureScript, MissingAndBrokenImages) {
  // A fractional id is refused. The JSON natives wrap the error in {"error"}, while _watermark and
  // _applyColorTransfer below return the bare text.
  const std::string json_natives[] = {"_stats(2.5)", "_histogram(2.5, 4)", "_dominantColors(2.5, 1)",
                                      "_perceptualHash(2.5)", "_readWatermark(2.5)", "_colorStats(2.5)"};
  for (const std::string& call : json_natives) {
    EXPECT_EQ(run("Engine." + call), "{\"error\":\"invalid image handle 2.5\"}") << call;
  }
  EXPECT_EQ(run("Engine._watermark(-1, 'x', 0.5)"), "invalid image handle -1");
  EXPECT_EQ(run("Engine._applyColorTransfer(7e9, [0, 0, 0, 1, 1, 1])"), "invalid image handle 7000000000");
  // The length check comes before the handle lookup: 7e9 is invalid, yet the length error is the
  // one reported. The NaN check below also comes first.
  EXPECT_EQ(run("Engine._applyColorTransfer(7e9, [0, 0, 0])"),
            "_applyColorTransfer: packed must be [m0,m1,m2,s0,s1,s2], got len 3");
  // NaN statistics would make every pixel NaN; huge ones give colours in range.
  EXPECT_EQ(run("Engine._applyColorTransfer(7e9, [0, 0, 0, 1, NaN, 1])"),
            "_applyColorTransfer: packed[4] is NaN; the statistics must be numbers");
  // Huge finite means and stds still keep every pixel of row 1 in 0..1.
  EXPECT_EQ(run("const t = Engine.createImage(3, 2, [0.2, 0.5, 0.7, 1]); t.setPixel([0, 0], 'red');"
                "t.colorTransfer({mean: [1e39, -1e39, 3e38], std: [3.5e38, 1, 1e308]}); let ok = true;"
                "for (let x = 0; x < 3; x++) { const p = t.getPixel([x, 1]); ok = ok && [p.r, p.g, p.b].every((v) => v >= 0 && v <= 1); }"
                "ok"),
            "true");
  EXPECT_EQ(thrown("", "new ImageHandle(7e9, 1, 1).stats()"), "invalid image handle 7000000000");
  // The script-level colorStats adds its own "colorStats: " prefix.
  EXPECT_EQ(thrown("", "Engine.colorStats(new ImageHandle(7e9, 1, 1))"), "colorStats: invalid image handle 7000000000");

  // A handle whose value count does not match its size.
  const double id = static_cast<double>(js::handles::insert(js::handles::image_entry(js::JsImage(std::vector<float>(12, 0.5f), 2, 2))));
  const std::string ids = std::to_string(static_cast<uint64_t>(id));
  EXPECT_EQ(run("Engine._stats(" + ids + ")"), "{\"error\":\"image buffer has 12 values, expected 2x2x4\"}");
  EXPECT_EQ(run("Engine._colorStats(" + ids + ")"), "{\"error\":\"InvalidChannelShape(12, 16)\"}");
  EXPECT_EQ(run("Engine._applyColorTransfer(" + ids + ", [0, 0, 0, 1, 1, 1])"), "InvalidChannelShape(12, 16)");
  EXPECT_EQ(run("Engine._watermark(" + ids + ", 'x', 0.5)"), "image buffer has 12 values, expected 2x2x4");
  EXPECT_EQ(run("const a = Engine.createImage(2, 2); Engine._compare(a.id, " + ids + ", true, 0)"),
            "{\"error\":\"image buffer has 12 values, expected 2x2x4\"}");
}

TEST_F(MeasureScript, HashDistance) {
  // Short hashes are padded on the left and case is ignored, so 'ff' equals '00000000000000FF'.
  // '0' against 'f' differs in 4 bits.
  EXPECT_EQ(run("Engine.hashDistance('ff', '00000000000000FF')"), "0");
  EXPECT_EQ(run("Engine.hashDistance('0', 'f')"), "4");
  // Whitespace is trimmed and the number 0 is accepted, so all 64 bits differ.
  EXPECT_EQ(run("Engine.hashDistance(' ffffffffffffffff ', 0)"), "64");
  // More than 16 characters is refused before the characters themselves are checked.
  EXPECT_EQ(thrown("", "Engine.hashDistance('0'.repeat(17), '0')"), "hashDistance: expected two 16-character hex hashes");
  EXPECT_EQ(thrown("", "Engine.hashDistance('zz', '0')"), "hashDistance: not a hex hash");
}

TEST_F(MeasureScript, WatermarkRoundTripAndErrors) {
  // On a flat grey 256x256 image the payload reads back with confidence 1.
  EXPECT_EQ(run("const a = Engine.createImage(256, 256, [0.5, 0.5, 0.5, 1]);"
                "const r = a.watermark('hello', {strength: 0.5}).readWatermark(); [r.payload, r.confidence].join(' ')"),
            "hello 1");
  // A payload longer than 8 bytes is cut to its first 8: 'abcdefghij' reads back as 'abcdefgh'.
  EXPECT_EQ(run("const a = Engine.createImage(64, 64, [0.5, 0.5, 0.5, 1]); a.watermark('abcdefghij');"
                "Engine._readWatermark(a.id)"),
            "{\"payload\":\"abcdefgh\",\"confidence\":1}");
  // At 63x63 only 49 blocks fit, short of 64; 64x64 above is enough.
  EXPECT_EQ(thrown("const a = Engine.createImage(63, 63)", "a.watermark('hello')"),
            "watermark: image holds 49 blocks, the payload needs at least 64");
  EXPECT_EQ(thrown("const a = Engine.createImage(63, 63)", "a.readWatermark()"),
            "watermark: image is too small to carry a payload");
  // At 63x100 reading returns a result instead of throwing, even though 63x63 throws.
  EXPECT_EQ(run("const a = Engine.createImage(63, 100, [0.5, 0.5, 0.5, 1]); a.readWatermark().payload.length >= 0"),
            "true");
  EXPECT_EQ(type_error("const a = Engine.createImage(64, 64)", "a.watermark(12345)"), "true");
}

TEST_F(MeasureScript, WatermarkSurvivesAJpegSave) {
  // The directory name holds the process id, so concurrent runs do not share it.
  const auto dir = std::filesystem::temp_directory_path() / ("quiba_measure_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "marked.jpg").string();
  // The payload still decodes after a quality-90 JPEG save and reload.
  EXPECT_EQ(run("const a = Engine.createImage(256, 256, [0.5, 0.5, 0.5, 1]); a.watermark('hello', {strength: 0.5});"
                "a.save('" + path + "', {quality: 90}); const r = Engine.loadImage('" + path + "').readWatermark();"
                "[r.payload, r.confidence].join(' ')"),
            "hello 1");
  std::filesystem::remove_all(dir);
}

TEST_F(MeasureScript, ColorTransfer) {
  const std::string setup =
      "const a = Engine.createImage(4, 4, [0.2, 0.4, 0.6, 1]); a.setPixel(px(0, 0), new Pixel(0.8, 0.1, 0.3, 1));"
      "const b = Engine.createImage(4, 4, [0.6, 0.5, 0.2, 1]); b.setPixel(px(1, 1), new Pixel(0.1, 0.9, 0.4, 1))";
  // With an image or with its statistics the result is the same.
  EXPECT_EQ(run(setup + "; const c = a.clone(); Engine.colorTransfer(a, b); c.colorTransfer(Engine.colorStats(b));"
                        "const s = Engine.colorStats(b); a.compare(c).mse === 0 && s.mean.length === 3"),
            "true");
  // The setup images differ, so the transfer changes the pixel.
  EXPECT_EQ(run(setup + "; const before = a.getPixel(px(2, 2)).r; a.colorTransfer(b); a.getPixel(px(2, 2)).r !== before"),
            "true");
  // An LmsStats object is used as it is: a bogus image id never gets measured.
  EXPECT_EQ(run(setup + "; a.colorTransfer({id: 7e9, mean: [-1, -1, -1], std: [0.1, 0.1, 0.1]}) === a"), "true");
  // An ImageHandle argument is measured first, so a bad id fails inside colorStats and keeps that
  // prefix.
  EXPECT_EQ(thrown(setup, "a.colorTransfer(new ImageHandle(7e9, 1, 1))"), "colorStats: invalid image handle 7000000000");
}

}  // namespace
