// End-to-end: images created by scripts under quiba-run, the leak report and
// the clean-up after each evaluation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/run_exe.h"
#include "common/sanitizer_pass.h"

namespace fs = std::filesystem;

namespace {

using HandlesE2E = quiba_test::QuibaRunTest;

// This is the first line of the leak report: its first {} takes the handle count and its second
// the megabytes held.
const char* const kLeakHead =
    "⚠ {} handle(s) not freed at script end (≈ {} MB held). Add `.free()` calls — or rely on the "
    "FinalizationRegistry via Engine.gc() between hot iterations:\n";

// Each find locates the first {} still left, so the count replaces the first placeholder and the
// megabytes the second.
std::string leak_head(const std::string& n, const std::string& mb) {
  std::string s = kLeakHead;
  s.replace(s.find("{}"), 2, n);
  s.replace(s.find("{}"), 2, mb);
  return s;
}

// The 100×50 image is never freed, so the report follows the script's own output. At 16 bytes per
// pixel it holds 80,000 bytes, shown as ≈ 0.1 MB.
TEST_F(HandlesE2E, UnfreedImageIsReportedAndProgressPrinted) {
  const std::string script = write("leak.js",
                                   "//!NOIMAGE\n"
                                   "const a = Engine.createImage(100, 50, \"tomato\");\n"
                                   "console.log(Engine.version, JSON.stringify(Engine.handleDims(a.id)),"
                                   " new Pixel(0, 1, 1).closestName());\n"
                                   "const p = Engine.progress(\"Work\", {total: 2});\n"
                                   "p.step();\n"
                                   "p.done(\"ok\");\n");
  auto r = run({script});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Everything the script prints, progress lines included, goes to standard error; standard output
  // stays empty.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "2.21.0 {\"width\":100,\"height\":50} aqua\n"
            "[PROGRESS] Work: 0/2\n"
            "[PROGRESS] Work: 2/2 done — ok\n" +
                leak_head("1", "0.1") + "    #1 ImageHandle 100×50  ≈ 0.1 MB\n");
  // Silent: no report, same exit.
  r = run({"--silent", script});
  // With --silent the leak report is dropped and the exit code is the same as without it.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

// Freeing a handle twice must not fail. The images made inside work() become unreachable, and
// Engine.gc() lets the registry drop them. So _registrySize reports 0 and no leak report follows.
TEST_F(HandlesE2E, FreedAndCollectedHandlesAreNotReported) {
  const std::string script = write("clean.js",
                                   "//!NOIMAGE\n"
                                   "const a = Engine.createNoise(64, 64, {seed: 3});\n"
                                   "a.free(); a.free();\n"
                                   "function work() { Engine.createImage(10, 10); }\n"
                                   "for (let i = 0; i < 5; i++) { work(); Engine.gc(); }\n"
                                   "console.log(Engine._registrySize());\n");
  const auto r = run({script});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "0\n");
}

TEST_F(HandlesE2E, ReportListsKindsInIdOrder) {
  const std::string script = write("two.js",
                                   "//!NOIMAGE\n"
                                   "const a = Engine.createImage(1000, 1000);\n"
                                   "const b = Engine.createImage(3, 3); b.free();\n"
                                   "const c = Engine.createNoise(500, 500, {seed: 1});\n");
  const auto r = run({script});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, leak_head("2", "20.0") +
                       "    #1 ImageHandle 1000×1000  ≈ 16.0 MB\n"
                       "    #3 ImageHandle 500×500  ≈ 4.0 MB\n");
}

// The six private natives answer bad sizes or ids with -1. handleDims of an unknown id gives a
// value that joins as empty, hence the trailing space in the expected line.
TEST_F(HandlesE2E, BadInputFailsCleanly) {
  const std::string script =
      write("bad.js",
            "//!NOIMAGE\n"
            "const ok = [Engine._createImageBlank(-5, 5), Engine._createImageBlank(2147483647, 2147483647),"
            " Engine._createImageBlank(100000, 100000), Engine._cloneImage(-1), Engine._cloneImage(NaN),"
            " Engine._cloneImage(0.5), Engine.handleDims(-3)];\n"
            "console.log(ok.join(' '));\n"
            "try { Engine.createNoise(64, 64, {seed: 1.5}); } catch (e) { console.log(e.message); }\n"
            "Engine._createImageBlank('wide', 2);\n");
  const auto r = run({script});
  EXPECT_EQ(r.exit_code, 1);
  // rfind with start position 0 only matches at the beginning, so this checks that standard error
  // starts with these two lines. The non-integer seed throws an error that the script catches.
  EXPECT_EQ(r.err.rfind("-1 -1 -1 -1 -1 -1 \n"
                        "createNoise: seed must be an integer >= 0, got 1.5\n",
                        0),
            0u)
      << r.err;
  // The engine's type error ends the run; nothing is left to report.
  EXPECT_NE(r.err.find("error: eval failed: _createImageBlank: argument 1 must be a number, got string"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("not freed"), std::string::npos) << r.err;
}

// Under an address-space limit the images, copies and canvases that no longer
// fit are refused at once with an exception that names the size, which the
// script catches; the run goes on and ends well.
TEST_F(HandlesE2E, CreationBeyondTheMemoryLeftThrowsAtOnce) {
  if (quiba_test::sanitizer_pass()) GTEST_SKIP() << "the sanitizer runtime does not run under an address-space limit";
  // Each tell tries up to 2000 images, and 2000 × 16 MB is far above the limit, so every kind must
  // reach the refusal. kept.splice(0) frees what was made before the next kind starts, so each
  // attempt begins with the same memory free.
  const std::string script =
      write("fill.js",
            "//!NOIMAGE\n"
            "const big = Engine.createImage(4000, 4000);\n"
            "const kept = [];\n"
            "const tell = (f) => { try { for (let i = 0; i < 2000; i++) kept.push(f()); console.log('all made'); }"
            " catch (e) { console.log(e.message); } for (const h of kept.splice(0)) h.free(); };\n"
            "tell(() => Engine.createImage(1000, 1000));\n"
            "tell(() => Engine.createImage(1000, 1000, 'red'));\n"
            "tell(() => Engine.createColoredImage(1000, 1000, [0, 0, 1]));\n"
            "tell(() => big.clone());\n"
            "tell(() => Engine.clone(big));\n"
            "tell(() => Engine.createCanvas(8000, 8000));\n"
            "big.free();\n"
            "console.log(Engine._registrySize());\n");
  // The shell sets the address-space limit with ulimit -v (counted in kilobytes) and then execs
  // quiba-run in its place. That way the limit applies to quiba-run itself; "$0" is QUIBA_RUN_EXE
  // and "$@" the script path.
  const auto r = quiba_test::run_program("/bin/sh", {"-c", "ulimit -v 9500000 && exec \"$0\" \"$@\"", QUIBA_RUN_EXE, script},
                                         dir_);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Each line is a caught exception that names the size. The final 0 shows that the frees and
  // big.free() left the registry empty.
  EXPECT_EQ(r.err,
            "createImage: not enough memory for a 1000x1000 image (16.0 MB)\n"
            "createImage: not enough memory for a 1000x1000 image (16.0 MB)\n"
            "createColoredImage: not enough memory for a 1000x1000 image (16.0 MB)\n"
            "clone: not enough memory for a copy of a 4000x4000 image (256.0 MB)\n"
            "clone: not enough memory for a copy of a 4000x4000 image (256.0 MB)\n"
            "createCanvas: not enough memory for a 8000x8000 canvas\n"
            "0\n");
}

}  // namespace
