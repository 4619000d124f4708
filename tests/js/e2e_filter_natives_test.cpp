// End-to-end: the catalogue filter natives under quiba-run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/run_exe.h"

namespace fs = std::filesystem;

namespace {

// The script prints through console.log, which the test reads from standard error. One expected
// string checks the catalogue size and the shape of its first entry. It checks that an in-place
// blur with -1 (no auxiliary image) returns an empty string and keeps the 64×48 size. It also
// checks that the label 'Gaussian Blur' resolves to the same filter and refuses b as an auxiliary
// image.
TEST(FilterNativesE2E, CatalogueAndGaussianBlurInPlace) {
  const fs::path dir = quiba_test::fresh_test_dir("quiba_e2e_ox_filter");
  std::ofstream(dir / "blur.js", std::ios::binary)
      << "//!NOIMAGE\n"
         "const list = JSON.parse(Engine._oxFilters());\n"
         "console.log(list.length, list.every(e => typeof e === 'object'), JSON.stringify(list[0]));\n"
         "const a = Engine.createNoise(64, 48, {seed: 5});\n"
         "const b = Engine.createNoise(64, 48, {seed: 5});\n"
         "console.log(JSON.stringify(Engine._oxFilter(a.id, 'gaussianBlur', '{\"radius\":2}', -1)));\n"
         "console.log(JSON.stringify(Engine.handleDims(a.id)));\n"
         "console.log(Engine._oxFilter(a.id, 'Gaussian Blur', '', b.id));\n"
         "a.free(); b.free();\n";
  const auto r = quiba_test::run_program(QUIBA_RUN_EXE, {(dir / "blur.js").string()}, dir);
  // The folder is removed before the expectations run, so a failing check still leaves no scratch
  // files behind.
  fs::remove_all(dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The refusal comes back as the native's return value rather than an exception, which is why the
  // script reaches its last line and the exit code stays 0.
  EXPECT_EQ(r.err,
            "113 true {\"category\":\"Blur\",\"id\":\"filter.blur.gaussianBlur\",\"kind\":\"filter\",\"label\":"
            "\"Gaussian Blur\",\"name\":\"gaussianBlur\",\"params\":\"{\\\"radius\\\":0.1..1000=1}\"}\n"
            "\"\"\n"
            "{\"width\":64,\"height\":48}\n"
            "Gaussian Blur does not take an auxiliary image (map/depth)\n");
}

}  // namespace
