// End-to-end: the neighbourhood filter natives and methods under quiba-run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runner/run_process.h"

namespace fs = std::filesystem;

namespace {

// Makes its own scratch folder instead of using QuibaRunTest, and runs every script from a fixed
// file name inside it.
class BlurRoadE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running side by side from sharing a folder.
    // Removing it first clears what a crashed earlier run with the same id left.
    dir_ = fs::temp_directory_path() / ("quiba_e2e_blur_road_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  quiba_test::ProcessResult run_script(const std::string& text) {
    // Each call overwrites blur.js, so a test can run several scripts one after another.
    std::ofstream(dir_ / "blur.js", std::ios::binary) << text;
    // Runs with dir_ as the working folder, so relative paths in scripts resolve there.
    return quiba_test::run_program(QUIBA_RUN_EXE, {(dir_ / "blur.js").string()}, dir_);
  }
  fs::path dir_;
};

TEST_F(BlurRoadE2E, BlurMedianSobelAndNoiseInAScript) {
  // Traced: one white pixel blurred with sigma 1.2 still sums to 1.00000, and its neighbours match
  // left/right and up/left. The median of radius 1 erases a lone pixel among eight black ones (sum
  // 0). Sobel of a flat colour gives zero gradients and leaves alpha at 0.4. Equal seeds give
  // equal noise, so n1 against n2 sums to 0. A bad handle passed to the native is reported as a
  // value, not thrown. Out-of-range radii and sigmas run through without error, but a negative
  // seed throws a TypeError.
  const auto r = run_script(
      "//!NOIMAGE\n"
      "const sum = (h) => { let s = 0; for (let y = 0; y < h.height; y++) for (let x = 0; x < h.width; x++)"
      " s += h.getPixel(px(x, y)).r; return s; };\n"
      "const a = Engine.createImage(15, 15, 'black');\n"
      "a.setPixel(px(7, 7), new Pixel(1, 1, 1));\n"
      "a.gaussianBlur(1.2);\n"
      "console.log(sum(a).toFixed(5), a.getPixel(px(6, 7)).r === a.getPixel(px(8, 7)).r,"
      " a.getPixel(px(7, 6)).r === a.getPixel(px(6, 7)).r);\n"
      "const b = Engine.createImage(9, 9, 'black');\n"
      "b.setPixel(px(4, 4), new Pixel(1, 1, 1));\n"
      "console.log(JSON.stringify(Engine._medianBlur(b.id, 1)), sum(b));\n"
      "const c = Engine.createImage(5, 5, [0.3, 0.6, 0.9, 0.4]);\n"
      "Engine.sobel(c);\n"
      "console.log(JSON.stringify(c.getPixel(px(2, 2))));\n"
      "const n1 = Engine.createImage(4, 4, 'gray').addNoise({seed: 11});\n"
      "const n2 = Engine.createImage(4, 4, 'gray').addNoise({seed: 11});\n"
      "const n3 = Engine.createImage(4, 4, 'gray');\n"
      "n3.differenceMap(n2);\n"
      "n1.differenceMap(n2);\n"
      "console.log(sum(n1), sum(n3) > 0);\n"
      "console.log(Engine._gaussianBlur(7e9, 1));\n"
      "try { a.medianBlur(-1).boxBlur(-7).gaussianBlur(1e30).filmGrain(Infinity); console.log('survived') }"
      " catch (e) { console.log('threw', e.message) }\n"
      "try { a.addNoise({seed: -1}) } catch (e) { console.log(e.name, e.message) }\n"
      "for (const h of [a, b, c, n1, n2, n3]) h.free();\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // console.log writes to stderr; each expected line matches one console.log of the script, in
  // order.
  EXPECT_EQ(r.err,
            "1.00000 true true\n"
            "\"\" 0\n"
            "{\"r\":0,\"g\":0,\"b\":0,\"a\":0.4}\n"
            "0 true\n"
            "invalid image handle 7000000000\n"
            "survived\n"
            "TypeError addNoise: seed must be an integer ≥ 0 — got -1\n");
}

TEST_F(BlurRoadE2E, AWrongHandleInAMethodFailsTheRun) {
  // Calling a method on a freed handle is not caught by the script, so the whole run fails. This
  // differs from `_gaussianBlur` above, which only returned the message.
  const auto r = run_script(
      "//!NOIMAGE\n"
      "const a = Engine.createImage(4, 4); a.free();\n"
      "a.gaussianBlur(2);\n");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("invalid image handle"), std::string::npos) << r.err;
}

// The example that scripts/example runs: the shipped landscape, blurred into a
// file, read back by a second script.
TEST_F(BlurRoadE2E, TheBlurExampleWritesABlurredLandscape) {
  // The example and its picture come from the source tree; the output goes to dir_ so the source
  // tree is left alone.
  const fs::path src = fs::path(QUIBA_SOURCE_DIR) / "examples";
  const fs::path out = dir_ / "landscape-blur.png";
  const auto r = quiba_test::run_program(
      QUIBA_RUN_EXE,
      {(src / "blur.js").string(), "--IN=" + (src / "landscape.png").string(), "--OUT=" + out.string(), "--SIGMA=4"},
      dir_);
  // ASSERT rather than EXPECT because the second script below reads the output file.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("blurred 240×160 with sigma 4\n"), std::string::npos) << r.err;
  ASSERT_TRUE(fs::exists(out));

  // Blurring flattens the picture: the summed differences between neighbours
  // in a row fall by more than 30 %, and the size stays.
  const auto check = run_script(
      "//!NOIMAGE\n"
      "const rough = (h) => { let s = 0; for (let y = 0; y < h.height; y += 4) for (let x = 0; x + 1 < h.width; x++)"
      " s += Math.abs(h.getPixel(px(x, y)).g - h.getPixel(px(x + 1, y)).g); return s; };\n"
      "const a = Engine.loadImage('" + (src / "landscape.png").string() + "');\n"
      "const b = Engine.loadImage('" + out.string() + "');\n"
      "console.log(b.width, b.height, rough(b) < rough(a) * 0.7);\n"
      "a.free(); b.free();\n");
  EXPECT_EQ(check.exit_code, 0) << check.err;
  // Same 240×160 size as the source, and `rough(b) < rough(a) * 0.7` means the roughness fell by
  // more than 30 %.
  EXPECT_EQ(check.err, "240 160 true\n");
}

}  // namespace
