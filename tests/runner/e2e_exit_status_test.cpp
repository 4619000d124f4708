// The exit statuses of both programs, one table: quiba-run ends with 0
// (success, help, version), 1 (the run failed) or 2 (a usage error);
// quiba-seal with 0 after a result (also a verify whose files could not be
// read, each failure being inside its entry) and 1 after an error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/run_exe.h"

#if defined(QUIBA_RUN_EXE) && defined(QUIBA_SEAL_EXE)

namespace fs = std::filesystem;

namespace {

using ExitStatus = quiba_test::QuibaRunTest;

// Runs every case in one loop; EXPECT_EQ does not stop the loop, so one run lists every wrong
// status, each tagged with the program, the case's label and that run's stderr.
TEST_F(ExitStatus, OfBothPrograms) {
  // hello.js limits N to 0..10, so --N=3 runs and ends with 0, while --N=11 is a failed run with 1
  // rather than a usage error with 2.
  write("hello.js", "//!NOIMAGE\n//!PARAM: N:number=1, min=0, max=10\nconsole.log(N);\n");
  write("throws.js", "//!NOIMAGE\nthrow new Error('no');\n");
  // No handler is ever attached to the rejected promise, and the table expects this to fail the
  // run like a thrown error.
  write("rejects.js", "//!NOIMAGE\nPromise.reject(new Error('later'));\n");
  write("input.js", "//!INPUT: IN\n//!OUTPUT: OUT\nEngine.loadImage(IN).save(OUT);\n");
  // Text, not an image, so the input case cannot decode it and quiba-seal's verify finds no seal
  // in it.
  write("bad.png", "not a picture");
  // The empty file is only there so that home, passed below as QUIBA_HOME and HOME, exists.
  write("home/.keep", "");
  // what labels the failure message, seal picks the program and status is the exit code expected
  // for args.
  struct Case {
    const char* what;
    bool seal;  // quiba-seal, else quiba-run
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"help", false, {"--help"}, 0},
      {"help wins over errors", false, {"--http=nope", "-h"}, 0},
      {"version", false, {"-v"}, 0},
      {"a script that runs", false, {"hello.js", "--N=3"}, 0},
      {"no script", false, {}, 2},
      {"a second positional argument", false, {"hello.js", "other.js"}, 2},
      {"a binding without =", false, {"hello.js", "--N"}, 2},
      {"an unknown --http mode", false, {"hello.js", "--http=sometimes"}, 2},
      {"an argument that is not UTF-8", false, {"hello.js", "--N=\xFF"}, 2},
      {"a script that cannot be read", false, {"missing.js"}, 1},
      {"a parameter out of range", false, {"hello.js", "--N=11"}, 1},
      {"a script that throws", false, {"throws.js"}, 1},
      {"an unhandled rejection", false, {"rejects.js"}, 1},
      {"a missing input", false, {"input.js", "--OUT=o.png"}, 1},
      {"an input that does not decode", false, {"input.js", "--IN=bad.png", "--OUT=o.png"}, 1},
      {"no arguments: about and usage", true, {}, 0},
      {"settings", true, {"settings"}, 0},
      {"verify of a file that cannot be read", true, {"verify", "missing.jpg"}, 0},
      {"verify of a file without a seal, as JSON", true, {"verify", "bad.png", "--json"}, 0},
      {"--json alone", true, {"--json"}, 1},
      {"an unknown command", true, {"seal", "x.jpg"}, 1},
      {"verify without a file", true, {"verify"}, 1},
      {"verify with an unreadable anchor", true, {"verify", "bad.png", "--anchor", "missing.pem"}, 1},
      {"a bad settings word", true, {"settings", "--enabled", "yes"}, 1},
      {"sign without a target", true, {"sign", "bad.png"}, 1},
      {"cert status without a key", true, {"cert", "status"}, 1},
      {"an argument that is not UTF-8", true, {"verify", "\xFF.jpg"}, 1},
  };
  // Both programs get the test's own home folder, so the settings and cert cases read and write
  // under dir_.
  const std::vector<std::string> env = {"QUIBA_HOME=" + (dir_ / "home").string(), "HOME=" + (dir_ / "home").string()};
  for (const Case& c : cases) {
    // dir_ is the working folder, so the relative names in args (hello.js, bad.png, missing.pem)
    // are looked up there.
    const auto r = quiba_test::run_program(c.seal ? QUIBA_SEAL_EXE : QUIBA_RUN_EXE, c.args, dir_, env);
    EXPECT_EQ(r.exit_code, c.status) << (c.seal ? "quiba-seal: " : "quiba-run: ") << c.what << "\n" << r.err;
  }
}

}  // namespace

#endif
