// End-to-end: the Filter Gallery contact sheet that scripts/example writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runner/run_process.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own folder under the system temp directory, named with the process id so
// concurrent test processes do not collide. Any leftover from an earlier run is removed first.
class GalleryExampleE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quiba_e2e_gallery_example_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// All 47 effects on the shipped landscape, eight to a row; every cell differs
// from the photograph it was made from.
TEST_F(GalleryExampleE2E, TheContactSheetShowsEveryEffect) {
  // gallery.js and landscape.png are read from the source tree; only the sheet is written into the
  // scratch folder.
  const fs::path src = fs::path(QUIBA_SOURCE_DIR) / "examples";
  const fs::path out = dir_ / "sheet.png";
  const auto r = quiba_test::run_program(
      QUIBA_RUN_EXE, {(src / "gallery.js").string(), "--IN=" + (src / "landscape.png").string(), "--OUT=" + out.string()},
      dir_);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The sheet size follows from the cell layout. Each column is 248 px (a 240 px cell plus an 8 px
  // gap) after an 8 px margin, so the width is 8 + 8 × 248 = 1992. The 47 effects fill six rows of
  // 190 px, so the height is 8 + 6 × 190 = 1148.
  EXPECT_NE(r.err.find("47 effects on 240×160, sheet 1992×1148\n"), std::string::npos) << r.err;
  ASSERT_TRUE(fs::exists(out));

  // For each cell i the checker starts at x0 = 8 + (i % 8) × 248 and y0 = 8 + floor(i / 8) × 190;
  // cell 9, for example, starts at (256, 198). It sums RGB differences from the photograph on
  // every eighth pixel, and a sum below 1 counts the cell as unchanged.
  std::ofstream(dir_ / "check.js", std::ios::binary)
      << "//!NOIMAGE\n"
         "const a = Engine.loadImage('" + (src / "landscape.png").string() + "');\n"
         "const s = Engine.loadImage('" + out.string() + "');\n"
         "let same = 0;\n"
         "for (let i = 0; i < 47; i++) {\n"
         "  const x0 = 8 + (i % 8) * 248, y0 = 8 + Math.floor(i / 8) * 190;\n"
         "  let d = 0;\n"
         "  for (let y = 0; y < 160; y += 8) for (let x = 0; x < 240; x += 8) {\n"
         "    const p = a.getPixel(px(x, y)), q = s.getPixel(px(x0 + x, y0 + y));\n"
         "    d += Math.abs(p.r - q.r) + Math.abs(p.g - q.g) + Math.abs(p.b - q.b);\n"
         "  }\n"
         "  if (d < 1) same++;\n"
         "}\n"
         "console.log(s.width, s.height, same);\n"
         "a.free(); s.free();\n";
  const auto check = quiba_test::run_program(QUIBA_RUN_EXE, {(dir_ / "check.js").string()}, dir_);
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(check.err, "1992 1148 0\n");
}

}  // namespace
