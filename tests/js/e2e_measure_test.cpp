// End-to-end: measurements and the block-DCT watermark under quiba-run, the
// mark carried through a declared JPEG output that a second run reads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/run_exe.h"

namespace fs = std::filesystem;

namespace {

// This writes the script into dir and runs quiba-run there. The script path comes first and the
// --NAME=value bindings follow.
quiba_test::ProcessResult run_script(const fs::path& dir, const std::string& name, const std::string& text,
                                     const std::vector<std::string>& args) {
  std::ofstream(dir / name, std::ios::binary) << text;
  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.push_back((dir / name).string());
  for (const std::string& a : args) all.push_back(a);
  return quiba_test::run_program(QUIBA_RUN_EXE, all, dir);
}

TEST(MeasureE2E, WatermarkThroughAJpegOutputAndMeasurements) {
  const fs::path dir = quiba_test::fresh_test_dir("quiba_e2e_measure");
  const auto mark = run_script(dir, "mark.js",
                               "//!OUTPUT: OUT\n"
                               "const a = Engine.createImage(256, 256, [0.5, 0.5, 0.5, 1]);\n"
                               "const flat = a.perceptualHash();\n"
                               "a.watermark('hello', {strength: 0.5}).save(OUT, {quality: 90});\n"
                               "console.log(a.compare(a).psnr, a.histogram(1).r[0], flat);\n",
                               {"--OUT=" + (dir / "marked.jpg").string()});
  ASSERT_EQ(mark.exit_code, 0) << mark.err;
  // The image compared with itself gives an infinite PSNR. All 256 × 256 = 65536 pixels land in
  // r[0]. The flat grey image, hashed before the watermark, gives a hash of all zeros.
  EXPECT_EQ(mark.err.substr(0, mark.err.find('\n')), "Infinity 65536 0000000000000000");
  ASSERT_TRUE(fs::exists(dir / "marked.jpg"));

  const auto read = run_script(dir, "read.js",
                               "//!INPUT: IN\n"
                               "const r = Engine.loadImage(IN).readWatermark();\n"
                               "console.log(r.payload, r.confidence);\n"
                               "console.log(Engine.hashDistance('ff', '00000000000000FF'));\n",
                               {"--IN=" + (dir / "marked.jpg").string()});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  // The mark survives JPEG encoding at quality 90: the second run reads 'hello' with confidence 1.
  // A distance of 0 shows that 'ff' matches its zero-padded upper-case form.
  EXPECT_EQ(read.err, "hello 1\n0\n");
  // This line is reached only when both runs succeed, because ASSERT_EQ returns early; a failed
  // run leaves the folder in place.
  fs::remove_all(dir);
}

}  // namespace
