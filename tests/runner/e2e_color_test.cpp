// End-to-end: colour, compositing and pixel access in a script run by quiba-run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/run_exe.h"

namespace fs = std::filesystem;

namespace {

// Each call overwrites script.js with `body` after a `//!NOIMAGE` line and runs it, so a body
// needs no directives of its own.
class ColorE2E : public quiba_test::QuibaRunTest {
 protected:
  quiba_test::ProcessResult run_script(const std::string& body) {
    return run({write("script.js", "//!NOIMAGE\n" + body)});
  }
};

// The setPixel call replaces whatever invert and brightness made of pixel (0,0); (2, -1) reads
// back as 1 and 0, clamped to 0..1. The x of -1 shows as 4294967295 (2^32 − 1). An out-of-bounds
// read returns an object with an error instead of throwing, so the run exits 0.
TEST_F(ColorE2E, PixelsChangeAndOutOfBoundsIsReported) {
  const auto r = run_script(
      "const a = Engine.createImage(4, 4, [0.2, 0.4, 0.6, 1]);\n"
      "a.invert().brightness(2).setPixel(px(0, 0), new Pixel(2, -1, 0.5, 1));\n"
      "console.log(Engine._getPixel(a.id, 0, 0), Engine._getPixel(a.id, -1, 0));\n"
      "a.free();\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "{\"r\":1,\"g\":0,\"b\":0.5,\"a\":1} {\"error\":\"pixel (4294967295,0) out of bounds 4×4\"}\n");
}

// The mismatch throws inside the script; uncaught, it ends the run with exit 1 and the message on
// stderr.
TEST_F(ColorE2E, MaskOfAnotherSizeFailsTheRun) {
  const auto r = run_script(
      "const a = Engine.createImage(4, 4); const m = Engine.createImage(2, 2);\n"
      "a.applyMask(m);\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("\"Image and mask must have the same dimensions\""), std::string::npos) << r.err;
}

}  // namespace
