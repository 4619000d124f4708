// End-to-end: quiba-run's command line, exit codes and messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/run_exe.h"
#include "runner/cli.h"

namespace fs = std::filesystem;

namespace {

using RunnerCli = quiba_test::QuibaRunTest;

// Shared script for the usage and run-failure tests: N must be a number from 0 to 100, so
// `--N=500` trips the range check and `--N=lots` the type check, while any valid N prints twice
// its value.
const std::string kCliHello =
    "//!NOIMAGE\n//!PARAM: N:number=1, min=0, max=100\nconsole.log(\"n =\", N * 2); console.warn(\"careful\");\n";

// Each call expects exit 0 and nothing but the version or the usage text on stdout. With both
// `--version` and `-h` given, the usage text is printed, so help outranks version.
TEST_F(RunnerCli, VersionAndHelp) {
  auto r = run({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "quiba-run v2.21.0\n");
  EXPECT_EQ(r.err, "");
  r = run({"x.js", "--version", "-h"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, quiba::runner::usage_text());
  // An unknown flag before `-v` is no error: the version is still printed and the run exits 0.
  r = run({"--bogus", "-v"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "quiba-run v2.21.0\n");
  // Help wins over every error.
  r = run({"--http=nope", "--N", "-h"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, quiba::runner::usage_text());
}

// Every usage error exits 2 and prints "error: …" followed by an empty line on stderr, then the
// full usage text on stdout.
TEST_F(RunnerCli, UsageErrorsPrintHelp) {
  const std::string s = write("s.js", kCliHello);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // In the third case the single-dash word takes the script's slot, so the real script becomes the
  // unexpected extra. A bare `--` is no end-of-options marker but a flag without a value.
  const Case cases[] = {
      {{s, "--N"}, "flag `--N` needs `--KEY=VALUE` form"},
      {{}, "missing positional <script.js> argument"},
      {{"-no-extensions", s}, "unexpected positional argument `" + s + "`"},
      {{s, "--", "x"}, "flag `--` needs `--KEY=VALUE` form"},
  };
  for (const Case& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: " + c.message + "\n\n");
    EXPECT_EQ(r.out, quiba::runner::usage_text());
  }
}

// A bad `--http` value also exits 2 but prints only its own message, with no usage text. Mode
// names are matched case-sensitively ("Auto" is refused), a single-dash `-http` is accepted, and
// an allow list holding only commas and spaces is refused.
TEST_F(RunnerCli, BadHttpModeHasNoHelp) {
  const std::string s = write("s.js", kCliHello);
  auto r = run({s, "--http=Auto"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "error: unknown --http=Auto mode. Use disabled, auto, all, or allow:host1,host2,\u2026\n");
  EXPECT_EQ(r.out, "");
  r = run({s, "-http=allow:, ,"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err.rfind("error: --http=allow: expects a comma-separated host list (e.g. allow:", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
}

// A host pattern with a port can never match a host: it is refused where it
// is given, on the command line, in the script's lines and at run time,
// rather than accepted and then refusing every request.
TEST_F(RunnerCli, AHostPatternWithAPortIsRefusedWhereItIsGiven) {
  const std::string why = "host pattern \"127.0.0.1:8795\" can never match a host: it has a port; a pattern names "
                          "hosts only (a host name, an IP address or a glob such as *.example.org), without a "
                          "scheme, port or path";
  const std::string plain = write("plain.js", "//!NOIMAGE\nconsole.log('ran');\n");
  // Each place fails its own way: the command line exits 2, the script directive exits 1 before
  // the body runs, and at run time the call throws an error the script can catch, so that run
  // exits 0.
  auto r = run({plain, "--http=allow:a.example,127.0.0.1:8795"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "error: --http=allow: " + why + "\n");
  const std::string line = write("line.js", "//!NOIMAGE\n//!HTTP_ALLOW: 127.0.0.1:8795\nconsole.log('ran');\n");
  r = run({line, "--http=auto"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("//!HTTP_ALLOW: " + why), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ran"), std::string::npos) << r.err;
  const std::string at_run_time = write(
      "run.js", "//!NOIMAGE\ntry { Engine.allowExternalURL(['127.0.0.1:8795']); } catch (e) { console.log(e.message); }\n");
  r = run({at_run_time, "--http=auto"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "allowExternalURL: error: " + why + "\n");
}

// Failures found after the command line is parsed exit 1 with one error line and an empty stdout.
TEST_F(RunnerCli, RunFailuresExitOne) {
  const std::string s = write("s.js", kCliHello);
  auto r = run({s, "--N=500"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: --N=500 above max 100\n");
  EXPECT_EQ(r.out, "");
  r = run({s, "--N=lots"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: --N: lots is not a number\n");
  r = run({(dir_ / "missing.js").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: cannot read script `" + (dir_ / "missing.js").string() + "`: No such file or directory\n");
  // "-" is not read as stdin here: it is looked up as a file named `-`.
  r = run({"-"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: cannot read script `-`: No such file or directory\n");
  // The script lacks both its input and its grid, but only the missing input is reported.
  const std::string needs = write("needs.js", "//!INPUT: A\n//!GRID: G:2x2\n");
  r = run({needs});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: missing required input --A=<path>  (script declares //!INPUT: A)\n");
  const std::string grid = write("grid.js", "//!NOIMAGE\n//!GRID: G:2x2\n");
  r = run({grid});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: missing required grid param --G=<json>  (script declares //!GRID: G)\n");
}

// Undecodable bytes give a message, never a crash. `--N=\xFF` is argument #2, and its byte 0xFF
// sits at index 4 after "--N=". In bad.js, "//!NOIMAGE\n" is 11 bytes, so 0xC3 is at index 11; the
// '(' after it is no continuation byte, so the bad sequence is 1 byte long. A bad argument exits
// 2, a bad script 1.
TEST_F(RunnerCli, BadBytesNeverCrash) {
  const std::string s = write("s.js", kCliHello);
  auto r = run({s, "--N=\xFF"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "error: argument #2 is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 4\n");
  const std::string bad = write("bad.js", "//!NOIMAGE\n\xC3(\n");
  r = run({bad});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: cannot read script `" + bad +
                       "`: stream did not contain valid UTF-8: invalid utf-8 sequence of 1 bytes from index 11\n");
  // A directory given as the script fails at the read, with the system's reason.
  r = run({dir_.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: cannot read script `" + dir_.string() + "`: Is a directory\n");
}

}  // namespace
