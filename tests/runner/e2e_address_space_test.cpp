// quiba-run under an address-space limit (ulimit -v): running short of it
// ends an operation or the run with a message and exit status 1, never with
// a crash, wherever the shortage comes.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "ops/codecs/io.h"
#include "run_process.h"

#if defined(QUIBA_RUN_EXE)

namespace fs = std::filesystem;

namespace {

using AddressSpace = quiba_test::QuibaRunTest;

// quiba-run with `args` in `dir`, its address space limited to `kib` KiB.
quiba_test::ProcessResult run_limited(const fs::path& dir, const std::string& kib, const std::vector<std::string>& args) {
  std::vector<std::string> sh = {"-c", "ulimit -v " + kib + " && exec \"$0\" \"$@\"", QUIBA_RUN_EXE};
  sh.insert(sh.end(), args.begin(), args.end());
  return quiba_test::run_program("/bin/sh", sh, dir);
}

// The engine reserves 8 GiB for itself; below that the message says what it
// needs and what the limit leaves.
TEST_F(AddressSpace, AnEngineThatCannotReserveItsMemorySaysWhatItNeedsAndWhatTheLimitIs) {
  write("hello.js", "//!NOIMAGE\nconsole.log('hello');\n");
  const auto r = run_limited(dir_, "6000000", {"hello.js"});
  if (r.exit_code == 2 && r.err.find("ulimit") != std::string::npos) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      r.err, m,
      std::regex("error: eval failed: QuickJS runtime: cannot reserve the engine's memory \\(8 GiB of address space\\): "
                 "Cannot allocate memory; the process's address-space limit \\(ulimit -v\\) is 5859 MiB, of which "
                 "([0-9]+) MiB are in use, so it needs a limit of at least ([0-9]+) MiB\n")))
      << r.err;
  EXPECT_EQ(std::stoul(m[2].str()), std::stoul(m[1].str()) + 8192 + 64);
  // At the limit it names, the script runs.
  const auto at = run_limited(dir_, std::to_string(std::stoul(m[2].str()) * 1024), {"hello.js"});
  EXPECT_EQ(at.exit_code, 0) << at.err;
  EXPECT_NE(at.err.find("hello"), std::string::npos) << at.err;
}

// Images take the address space up to their limit; the text layout, the SVG
// renderer and the thread pool, which start threads and allocate where they
// cannot report a failure, still have what they need afterwards.
TEST_F(AddressSpace, TextSvgAndFiltersStillRunWhenImagesTookTheSpace) {
  write("doc.svg",
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"60\">"
        "<filter id=\"b\"><feGaussianBlur stdDeviation=\"4\"/></filter>"
        "<rect width=\"120\" height=\"60\" fill=\"teal\" filter=\"url(#b)\"/>"
        "<text x=\"4\" y=\"40\" font-size=\"29\">Full</text></svg>");
  write("full.js",
        "//!OUTPUT: OUT\n"
        "const out = Engine.createImage(160, 40, 'white');\n"
        "const b = Engine.createImage(600, 400, 'red');\n"
        "const kept = [];\n"
        "for (const side of [1000, 250, 60]) {\n"
        "  try { for (;;) kept.push(Engine.createImage(side, side)); } catch (e) { console.log(e.message); }\n"
        "}\n"
        "const step = (name, f) => { try { f(); console.log(name + ' done'); }"
        " catch (e) { console.log(name + ': ' + e.message.split('\\n')[0]); } };\n"
        "step('text', () => out.drawText('Filled up', 4, 30, {size: 23, color: 'black'}));\n"
        "step('svg', () => Engine.loadSVG('doc.svg').free());\n"
        "step('blur', () => b.gaussianBlur(3));\n"
        "step('filter', () => b.filter('gaussianBlur', {radius: 2}));\n"
        "for (const k of kept) k.free();\n"
        "out.save(OUT);\n");
  const auto r = run_limited(dir_, "8900000", {"full.js", "--OUT=out.png"});
  if (r.exit_code == 2 && r.err.find("ulimit") != std::string::npos) GTEST_SKIP() << r.err;
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("createImage: not enough memory for a 60x60 image (0.1 MB)\ntext done\n"), std::string::npos)
      << r.err;
  // The others may run short themselves, which they say.
  for (const char* step : {"svg", "blur", "filter"})
    EXPECT_TRUE(r.err.find(std::string(step) + " done\n") != std::string::npos ||
                r.err.find(std::string(step) + ": ") != std::string::npos)
        << step << ": " << r.err;
  const std::string png = quiba_test::slurp(dir_ / "out.png");
  EXPECT_TRUE(ops::io::read_image_from_bytes(std::vector<uint8_t>(png.begin(), png.end())).ok());
}

}  // namespace

#endif
