// End-to-end: scripts evaluated by quiba-run in the engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/run_exe.h"
#include "ops/codecs/io.h"

namespace fs = std::filesystem;

namespace {

using RunnerE2E = quiba_test::QuibaRunTest;

// The script doubles its parameter N, so the logged value shows which value reached it: the
// default 1 gives "n = 2", and --N=21 gives "n = 42". The declared range 0 to 100 admits both.
const std::string kRunHello =
    "//!NOIMAGE\n//!PARAM: N:number=1, min=0, max=100\nconsole.log(\"n =\", N * 2); console.warn(\"careful\");\n";

// Console output of the script goes to standard error, and standard output stays empty. A warning
// keeps its text but gains a "[WARN]" prefix followed by two spaces.
TEST_F(RunnerE2E, HelloPrintsOnStandardError) {
  const std::string s = write("hello.js", kRunHello);
  auto r = run({s, "--N=21"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "n = 42\n[WARN]  careful\n");
  EXPECT_EQ(r.out, "");
  // The single-dash spelling -silent is accepted as well, and it mutes the script's own console
  // lines too, so standard error ends up empty.
  r = run({"-silent", s});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // With no --N given, the declared default of 1 applies.
  r = run({s});
  EXPECT_EQ(r.err, "n = 2\n[WARN]  careful\n");
}

TEST_F(RunnerE2E, ThrownErrorNamesEvalScript) {
  const std::string s = write("boom.js", "//!NOIMAGE\nthrow new Error(\"boom\");\n");
  const auto r = run({s});
  EXPECT_EQ(r.exit_code, 1);
  // The script name is searched only after the message's position, so it must appear in the trace
  // that follows the message, not merely somewhere in standard error.
  const std::size_t at = r.err.find("error: eval failed: boom\n");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("eval_script", at), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// Positions are those of the script file: the directives and the header
// of constants the runner puts ahead of the script do not shift them.
TEST_F(RunnerE2E, ErrorPositionsAreLinesOfTheScriptFile) {
  const std::string seven = write("seven.js",
                                  "//!NOIMAGE\n//!OUTPUT: OUT\n//!PARAM: A:number=1\n//!PARAM: B:string=x\n"
                                  "// five\n// six\nnull.foo;\n");
  auto r = run({"--silent", seven, "--OUT=out.png", "--B=y"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: eval failed: cannot read property 'foo' of null\n    at <eval> (eval_script:7:1)\n\n");
  const std::string syntax = write("syntax.js", "//!NOIMAGE\n//!PARAM: A:number=1\n\n  let x = ;\n");
  r = run({"--silent", syntax});
  EXPECT_EQ(r.exit_code, 1);
  // A syntax error is reported as a bare position with no "<eval>" frame, unlike the runtime error
  // above.
  EXPECT_EQ(r.err, "error: eval failed: unexpected token in expression: ';'\n    at eval_script:4:11\n\n");
}

// A rejection that nothing ever handles fails the run with exit code 1, and the message shows the
// rejection reason 7.
TEST_F(RunnerE2E, UnhandledRejections) {
  const std::string s = write("reject.js", "//!NOIMAGE\nPromise.reject(7);\n");
  auto r = run({"--silent", s});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: eval failed: unhandled promise rejection: 7\n");
  // p starts out rejected with no handler, and its catch is attached only in a later microtask.
  // The test still expects success with "caught", so a rejection handled that late does not count
  // as unhandled.
  const std::string later = write("later.js",
                                  "//!NOIMAGE\nconst p = Promise.reject(new Error('x'));\n"
                                  "Promise.resolve().then(() => p.catch(() => console.log('caught')));\n");
  r = run({later});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "caught\n");
}

TEST_F(RunnerE2E, BindingsNeverBecomeCode) {
  const std::string s = write("s.js", "//!NOIMAGE\n//!PARAM: S:string=x\nconsole.log(typeof S, JSON.stringify(S));\n");
  // The bound text holds a statement, but the declared string parameter receives it as text:
  // "injected" is never logged.
  auto r = run({s, "--S=[1]; console.log('injected')"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "string \"[1]; console.log('injected')\"\n");
  // A declared string takes the value as text; a parameter without a type
  // takes a complete literal as that value.
  r = run({s, "--S=[1,2]"});
  EXPECT_EQ(r.err, "string \"[1,2]\"\n");
  r = run({s, "--S='a'"});
  EXPECT_EQ(r.err, "string \"'a'\"\n");
  // U has no type. A value that reads as one complete literal becomes that value, so [1,2] is an
  // array and 'a' is the string a. Any other text, such as the one that tries to add a statement,
  // stays a plain string.
  const std::string u = write("u.js", "//!NOIMAGE\n//!PARAM: U=x\nconsole.log(typeof U, JSON.stringify(U));\n");
  r = run({u, "--U=[1,2]"});
  EXPECT_EQ(r.err, "object [1,2]\n");
  r = run({u, "--U='a'"});
  EXPECT_EQ(r.err, "string \"a\"\n");
  r = run({u, "--U=[1]; console.log('injected')"});
  EXPECT_EQ(r.err, "string \"[1]; console.log('injected')\"\n");
}

// The first script of the README, saved by an editor that puts a
// byte-order mark first (as some Windows editors do by default): the
// directive of its first line holds.
TEST_F(RunnerE2E, AByteOrderMarkBeforeTheFirstDirectiveIsSkipped) {
  // Two by two pixels with four channels each needs 16 floats, here all set to 0.5.
  ops::RgbaFloatImage img(2, 2, std::vector<float>(16, 0.5f));
  const auto png = ops::io::encode_image(img, ops::io::OutFormat::Png, {}, nullptr);
  ASSERT_TRUE(png.error.empty()) << png.error;
  write("holiday.png", std::string(png.bytes.begin(), png.bytes.end()));
  // The first three bytes are the UTF-8 byte-order mark.
  const std::string s = write("myblur.js",
                              "\xEF\xBB\xBF//!INPUT: IN\n//!OUTPUT: OUT\n//!PARAM: SIGMA:number=3, min=0, max=50\n"
                              "const img = Engine.loadImage(IN);\nimg.gaussianBlur(SIGMA);\nimg.save(OUT);\nimg.free();\n");
  // The template expands {stem} to "holiday" and makes the folder out on the way. The check under
  // dir_ shows that relative paths resolve there.
  const auto r = run({"--silent", s, "--IN=holiday.png", "--OUT=out/{stem}-blur.png", "--SIGMA=5"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(dir_ / "out/holiday-blur.png"));
}

// A bundle found at addons/engines/<name>/.cache/bundle.js under the project runs before a script
// in proj/scripts, so the global it sets is visible to the script. --no-extensions skips it.
TEST_F(RunnerE2E, AddonBundleRunsFirstUnlessNoExtensions) {
  write("proj/addons/engines/tone/.cache/bundle.js", "globalThis.fromAddon = 5;\n");
  const std::string s = write("proj/scripts/s.js", "//!NOIMAGE\nconsole.log(typeof fromAddon);\n");
  auto r = run({s});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "number\n");
  r = run({s, "--no-extensions"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "undefined\n");
  write("proj/addons/engines/zzz/.cache/bundle.js", "throw new Error('bad addon');\n");
  r = run({"--silent", s});
  EXPECT_EQ(r.exit_code, 1);
  // rfind with position 0 checks that standard error starts with the message. A bundle that throws
  // fails the run, and its error is tagged user-prelude.
  EXPECT_EQ(r.err.rfind("error: eval failed: user-prelude: bad addon\n", 0), 0u) << r.err;
}

// The valid manifest is counted in the "loaded" line. The unparsable one gives a warning that
// names its path. --silent drops the count but keeps the warning, and --no-extensions skips the
// tools folder entirely.
TEST_F(RunnerE2E, ToolManifestsLoadedAndWarned) {
  write("p/addons/tools/good/manifest.json", R"({"name":"good-tool","version":"1","command":"run","args":[],"inputs":[{"key":"IN"}],"outputs":[{"key":"OUT"}]})");
  write("p/addons/tools/bad/manifest.json", "{");
  const std::string s = write("p/s.js", "//!NOIMAGE\n");
  auto r = run({s});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("tools:  1 manifest(s) loaded from " + (dir_ / "p/addons/tools").string() + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tools:  warning: " + (dir_ / "p/addons/tools/bad/manifest.json").string() + ": "),
            std::string::npos);
  r = run({"--silent", s});
  EXPECT_EQ(r.err.find("loaded"), std::string::npos);
  EXPECT_NE(r.err.find("tools:  warning: "), std::string::npos);
  r = run({"--no-extensions", s});
  EXPECT_EQ(r.err, "");
}

TEST_F(RunnerE2E, TerminalColoursAndBars) {
  const std::string s = write("t.js",
                              "//!NOIMAGE\nconsole.warn('careful'); console.error('bad'); console.log('plain');\n"
                              "const id = Engine._progressStart('Load', 10);\n"
                              "Engine._progressUpdate(id, 'Load', 5, 10, '');\n"
                              "Engine._progressDone(id, 'Load', 10, 10, 'ok');\n");
  // Running on a terminal turns warnings yellow and errors red. Progress becomes a bar of block
  // characters and a check-mark line, and the plain-text prefixes disappear.
  const auto r = quiba_test::run_on_terminal(QUIBA_RUN_EXE, {s});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("\x1b[33mcareful\x1b[0m"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\x1b[31mbad\x1b[0m"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("plain"), std::string::npos);
  EXPECT_NE(r.err.find("\u2588\u2588\u2588"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\u2713 Load \u2014 ok"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("[PROGRESS]"), std::string::npos);
  EXPECT_EQ(r.err.find("[WARN]"), std::string::npos);
}

TEST_F(RunnerE2E, PlainProgressLinesOffATerminal) {
  const std::string s = write("p.js",
                              "//!NOIMAGE\nconst id = Engine._progressStart('Load', 10);\n"
                              "Engine._progressUpdate(id, 'Load', 5, 10, '');\n"
                              "Engine._progressDone(id, 'Load', 10, 10, 'ok');\n"
                              "const s = Engine._progressStart('Scan', -1);\n"
                              "Engine._progressFail(s, 'Scan', 0, -1, '');\n");
  // Off a terminal, the update at 5 of 10 prints nothing; only the start and the end of each task
  // give a line. A total of -1 shows as indeterminate, and a failure shows as FAILED.
  const auto r = run({s});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "[PROGRESS] Load: 0/10\n[PROGRESS] Load: 10/10 done \u2014 ok\n"
            "[PROGRESS] Scan: indeterminate\n[PROGRESS] Scan: FAILED\n");
}

}  // namespace
