// End-to-end: animations under quiba-run, its failure text and its files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/run_exe.h"

namespace fs = std::filesystem;

namespace {

class AnimationE2E : public quiba_test::QuibaRunTest {};

TEST_F(AnimationE2E, QuibaRunReportsBadDimensions) {
  write("bad.js", "//!NOIMAGE\nEngine.animation(0, 1, {loop: 0});\n");
  const auto r = run({(dir_ / "bad.js").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("error: eval failed: Engine.animation: invalid dimensions or spool dir creation failed\n"),
            std::string::npos)
      << r.err;
}

TEST_F(AnimationE2E, QuibaRunWritesAnimationFiles) {
  write("anim.js",
        "//!NOIMAGE\n"
        "const a = Engine.animation(32, 32, {loop: 0, spool: true});\n"
        "const img = Engine.createImage(16, 16, 'gold');\n"
        "for (let i = 0; i < 4; i++) a.addFrame(img, {delay: 80, offsetX: i * 4});\n"
        "a.saveAPNG('out/a.png').saveWebP('out/a.webp').saveTIFF('out/a.tiff');\n"
        "a.free(); img.free();\n");
  const auto r = run({(dir_ / "anim.js").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* f : {"out/a.png", "out/a.webp", "out/a.tiff"}) EXPECT_TRUE(fs::exists(dir_ / f)) << f;
}

}  // namespace
