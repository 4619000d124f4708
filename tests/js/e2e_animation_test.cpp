// End-to-end: animations under quiba-run, its failure text and its files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/run_exe.h"

namespace fs = std::filesystem;

namespace {

// This process's environment with TMPDIR set to `tmp`.
std::vector<std::string> env_with_tmpdir(const fs::path& tmp) {
  // Walks `environ` up to its null terminator and keeps every entry except an existing TMPDIR, so
  // the child sees exactly one TMPDIR: the one appended last.
  std::vector<std::string> env;
  // Comparing 7 characters includes the '=', so only TMPDIR itself is dropped; a variable such as
  // TMPDIR_X=... differs at its seventh character and is kept.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.emplace_back(*e);
  env.push_back("TMPDIR=" + tmp.string());
  return env;
}

// Adds nothing to QuibaRunTest; the tests use its `write`, `run` and `dir_`.
class AnimationE2E : public quiba_test::QuibaRunTest {};

TEST_F(AnimationE2E, QuibaRunReportsBadDimensions) {
  // A width of 0 must fail when the animation is made; the script never reaches a frame or a save.
  write("bad.js", "//!NOIMAGE\nEngine.animation(0, 1, {loop: 0});\n");
  const auto r = run({(dir_ / "bad.js").string()});
  EXPECT_EQ(r.exit_code, 1);
  // One message covers both bad dimensions and a failed spool folder, so the test checks only that
  // it appears as a whole line somewhere in stderr.
  EXPECT_NE(r.err.find("error: eval failed: Engine.animation: invalid dimensions or spool dir creation failed\n"),
            std::string::npos)
      << r.err;
}

TEST_F(AnimationE2E, QuibaRunWritesAnimationFiles) {
  // Four 16×16 frames shifted by offsetX 0, 4, 8 and 12 on a 32×32 canvas; the last spans x 12..27
  // and still fits. Each save returns the animation, which lets them chain. Nothing creates `out/`
  // beforehand, so the saves must create it.
  write("anim.js",
        "//!NOIMAGE\n"
        "const a = Engine.animation(32, 32, {loop: 0, spool: true});\n"
        "const img = Engine.createImage(16, 16, 'gold');\n"
        "for (let i = 0; i < 4; i++) a.addFrame(img, {delay: 80, offsetX: i * 4});\n"
        "a.saveAPNG('out/a.png').saveWebP('out/a.webp').saveTIFF('out/a.tiff');\n"
        "a.free(); img.free();\n");
  const auto r = run({(dir_ / "anim.js").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The script logs nothing, so any stderr text at all means the run complained even though it
  // exited 0.
  EXPECT_EQ(r.err, "");
  // The relative output paths are looked up under dir_, which is where they must land.
  for (const char* f : {"out/a.png", "out/a.webp", "out/a.tiff"}) EXPECT_TRUE(fs::exists(dir_ / f)) << f;
}

// A run that fails takes the spool folders of the animations its script
// left with it, however it fails: nothing of it stays in the temporary
// folder.
TEST_F(AnimationE2E, AFailingRunLeavesNoSpoolFolder) {
  // Every case runs these lines first, so a spooled animation with three frames exists before the
  // failure happens.
  const std::string spooled =
      "const a = Engine.animation(64, 64, {loop: 0, spool: true});\n"
      "const img = Engine.createImage(64, 64, 'red');\n"
      "for (let k = 0; k < 3; ++k) a.addFrame(img, {delay: 40});\n";
  // A plain file named `blocker` makes creating the folder `blocker/` fail; this gives the save
  // and output cases their "cannot create dir blocker".
  write("blocker", "a file where a folder would have to be");
  write("items/a.txt", "go");
  write("items/b.txt", "fail");
  const struct {
    const char* what;
    std::string script;  // after the spooled frames
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"a throw", "throw new Error('boom');\n", {}, "eval failed: boom"},
      {"a rejected promise", "Promise.reject(new Error('later'));\n", {}, "unhandled promise rejection: later"},
      {"a failed WebP save", "a.saveWebP('blocker/a.webp');\n", {}, "eval failed: cannot create dir blocker"},
      {"a failed APNG save", "a.saveAPNG('blocker/a.png');\n", {}, "eval failed: cannot create dir blocker"},
      {"the pending-job limit", "const spin = () => Promise.resolve().then(spin);\nspin();\n", {},
       "stopped after 65536 pending jobs"},
      {"an output that cannot be written", "//!OUTPUT: OUT\na.saveWebP(OUT);\n", {"--OUT=blocker/a.webp"},
       "error: cannot create dir blocker"},
      {"the second item of a batch",
       "//!INPUT: T:text\nif (Engine.readText(T) === 'fail') throw new Error('second item');\n",
       {"--T=items/*.txt"}, "second item"},
  };
  // Each case runs in a fresh, empty tmp, so anything left over can only come from that case.
  for (const auto& c : cases) {
    const fs::path tmp = dir_ / "tmp";
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    write("run.js", "//!NOIMAGE\n" + spooled + c.script);
    std::vector<std::string> args = {"run.js"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Runs the executable directly, not through `run`, so the child gets a TMPDIR pointing at tmp;
    // its spool folders are expected there and nowhere else.
    const auto r = quiba_test::run_program(QUIBA_RUN_EXE, args, dir_, env_with_tmpdir(tmp));
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << "\n" << r.err;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
    // On failure only the first leftover name is printed, which is enough to show what stayed
    // behind.
    EXPECT_TRUE(left.empty()) << c.what << ": " << (left.empty() ? "" : left.front());
  }
}

}  // namespace
