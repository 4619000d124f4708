// End-to-end: how quiba-run names, guards and writes its output files, and
// how it reports what a run lost or threw.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "ops/codecs/io.h"
#include "ops/image_fixtures.h"
#include "run_process.h"

namespace fs = std::filesystem;

namespace {

using RunnerOutputs = quiba_test::QuibaRunTest;

std::string png_bytes(uint32_t w, uint32_t h) {
  fixtures::Bytes rgba;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) rgba.insert(rgba.end(), {uint8_t(x * 40), uint8_t(y * 40), 64, 255});
  const fixtures::Bytes png = fixtures::make_png(w, h, 8, 6, rgba);
  return std::string(png.begin(), png.end());
}

const std::string kOutputsCopy =
    "//!INPUT: IN\n//!OUTPUT: OUT\nconst i = Engine.loadImage(IN); i.save(OUT); i.free();\n";

// Without a batch the placeholders take the parts of the one input file.
TEST_F(RunnerOutputs, PlaceholdersWithoutBatchTakeTheSingleInput) {
  const std::string png = png_bytes(3, 2);
  write("landscape.png", png);
  write("in/a.b.png", png);
  write("in/x[1].png", png);
  write("copy.js", kOutputsCopy);
  struct Case {
    std::string in, out, written;
  } cases[] = {
      {"landscape.png", "out/{stem}_blur.png", "out/landscape_blur.png"},
      {"land*.png", "o/{stem}.webp", "o/landscape.webp"},  // a pattern matching one file
      {"in/a.b.png", "t/{dir}/{name}|{ext}.png", "t/in/a.b.png|png.png"},
      {"in/a.b.png", "i/{stem}_{idx}_{n}.png", "i/a.b_0_1.png"},
      // A name the pattern rules would read as a class, matching nothing,
      // names its file literally and keeps its parts.
      {"in/x[1].png", "o/{dir}-{stem}-{name}-{ext}.png", "o/in-x[1]-x[1].png-png.png"},
      {"in/x[1].png", "b/{stem}.png", "b/x[1].png"},
  };
  for (const Case& c : cases) {
    const auto r = run({"copy.js", "--IN=" + c.in, "--OUT=" + c.out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "\u2713 OUT \u2192 " + c.written + "\n");
    EXPECT_TRUE(fs::is_regular_file(dir_ / c.written)) << c.written;
  }
}

TEST_F(RunnerOutputs, BatchOutputsThatCollideAreRefusedBeforeAnyEvaluation) {
  const std::string png = png_bytes(2, 2);
  write("c/x.jpg", png);
  write("c/x.png", png);
  write("a/x.png", png);
  write("b/x.png", png);
  write("mark.js", "//!INPUT: IN\n//!OUTPUT: OUT\nconsole.log('evaluated');\n"
                   "const i = Engine.loadImage(IN); i.invert(); i.save(OUT); i.free();\n");
  struct Case {
    std::string in, out, error;
  } cases[] = {
      {"c/x.jpg,c/x.png", "c/{stem}.png",
       "error: --OUT would write \"c/x.png\" (for \"c/x.jpg\") before --IN reads it; no file is written\n"},
      {"a/x.png,b/x.png", "out/{stem}.png",
       "error: \"out/x.png\" would be written twice: by --OUT for \"a/x.png\" and by --OUT for \"b/x.png\"; "
       "no file is written\n"},
  };
  for (const Case& c : cases) {
    const auto r = run({"mark.js", "--IN=" + c.in, "--OUT=" + c.out});
    EXPECT_EQ(r.exit_code, 1) << c.in;
    EXPECT_EQ(r.err, c.error);
  }
  EXPECT_EQ(quiba_test::slurp(dir_ / "c/x.png"), png);
  EXPECT_FALSE(fs::exists(dir_ / "out"));

  // Each item replacing its own file is no collision: it was read first.
  const auto r = run({"mark.js", "--silent", "--IN=a/x.png,b/x.png", "--OUT={dir}/{stem}.{ext}"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(quiba_test::slurp(dir_ / "a/x.png"), png);
}

// Every number the parameter grammar accepts reaches the script as a number.
TEST_F(RunnerOutputs, NumberParametersGoInCanonically) {
  write("p.js", "//!NOIMAGE\n//!PARAM: P:number=1\nconsole.log(typeof P, P, Object.is(P, -0));\n");
  struct Case {
    const char* value;
    const char* logged;
  } cases[] = {
      {"007", "number 7 false"},         {"nan", "number NaN false"},
      {"-INF", "number -Infinity false"}, {"infinity", "number Infinity false"},
      {".5", "number 0.5 false"},        {"5.", "number 5 false"},
      {"+3e2", "number 300 false"},      {"-0", "number 0 true"},
      {"1e400", "number Infinity false"}, {"0.1", "number 0.1 false"},
  };
  for (const Case& c : cases) {
    const auto r = run({"p.js", std::string("--P=") + c.value});
    EXPECT_EQ(r.exit_code, 0) << c.value << ": " << r.err;
    EXPECT_EQ(r.err, std::string(c.logged) + "\n") << c.value;
  }
}

// A boolean parameter's words reach the script as booleans (the string "no"
// would be true), and NaN, which compares false with every limit, is
// refused by a number's range as not a number.
TEST_F(RunnerOutputs, BooleanWordsGoInAsBooleansAndNaNFailsARange) {
  write("p.js", "//!NOIMAGE\n//!PARAM: F:boolean=true\n//!PARAM: N:number=1, min=0, max=10\n"
                "console.log(typeof F, F ? 'on' : 'off', typeof N, N);\n");
  struct Case {
    std::string arg;
    int exit_code;
    std::string err;
  } cases[] = {
      {"--F=no", 0, "boolean off number 1\n"},    {"--F=No", 0, "boolean off number 1\n"},
      {"--F=0", 0, "boolean off number 1\n"},     {"--F=FALSE", 0, "boolean off number 1\n"},
      {"--F=yes", 0, "boolean on number 1\n"},    {"--F=1", 0, "boolean on number 1\n"},
      {"--F=True", 0, "boolean on number 1\n"},   {"--F=on", 1, "error: --F: on is not a boolean\n"},
      {"--N=NaN", 1, "error: --N: NaN is not a number\n"},
      {"--N=-nan", 1, "error: --N: -nan is not a number\n"},
      {"--N=Infinity", 1, "error: --N=Infinity above max 10\n"},
      {"--N=10", 0, "boolean on number 10\n"},
  };
  for (const Case& c : cases) {
    const auto r = run({"p.js", c.arg});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.arg;
    EXPECT_EQ(r.err, c.err) << c.arg;
  }
}

// Every name a folder can hold is a name an output can be written to,
// although a file is written under a longer temporary name first.
TEST_F(RunnerOutputs, TheLongestFileNameIsWritten) {
  const long name_max = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
  if (name_max != 255) GTEST_SKIP() << "the cases are for a file system of 255-byte names, not " << name_max;
  write("in.png", png_bytes(2, 2));
  write("copy.js", kOutputsCopy);
  write("svg.js", "//!NOIMAGE\n//!OUTPUT: OUT\nEngine.writeSVG(OUT, '<svg xmlns=\"http://www.w3.org/2000/svg\"/>');\n");
  struct Case {
    std::string script, name;
  } cases[] = {
      {"copy.js", std::string(251, 'p') + ".png"},   // 255 bytes
      {"copy.js", std::string(232, 'q') + ".png"},   // 236 bytes, the shortest that failed
      {"copy.js", std::string(248, 'r') + "\xC3\xA9" + ".webp"},  // 255 bytes, 250 characters
      {"svg.js", std::string(251, 's') + ".svg"},
  };
  for (const Case& c : cases) {
    const auto r = run({"--silent", c.script, "--IN=in.png", "--OUT=o/" + c.name});
    EXPECT_EQ(r.exit_code, 0) << c.name.size() << ": " << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir_ / "o" / c.name)) << c.name.size();
  }
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "o")) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, std::size(cases));  // no temporary left behind
}

TEST_F(RunnerOutputs, ThrownValuesAreReportedByTheirText) {
  struct Case {
    const char* code;
    const char* error;
  } cases[] = {
      {"throw 42", "uncaught 42"},
      {"throw null", "uncaught null"},
      {"throw undefined", "uncaught undefined"},
      {"throw 'disk \"full\"'", "uncaught \"disk \\\"full\\\"\""},
      {"throw Symbol('why')", "uncaught Symbol(why)"},
      {"throw {code: 7, message: 'm'}", "uncaught {\"code\":7,\"message\":\"m\"}"},
      {"const o = {}; o.self = o; throw o", "uncaught [object Object]"},
  };
  for (const Case& c : cases) {
    write("t.js", std::string("//!NOIMAGE\n") + c.code + ";\n");
    const auto r = run({"--silent", "t.js"});
    EXPECT_EQ(r.exit_code, 1) << c.code;
    EXPECT_EQ(r.err, std::string("error: eval failed: ") + c.error + "\n") << c.code;
  }
}

// A run whose queued work was dropped did not do what the script says: it
// fails, with the reason.
TEST_F(RunnerOutputs, DroppedPromiseJobsFailTheRun) {
  const std::string chain =
      "//!NOIMAGE\n//!PARAM: N:number=10\nlet n = 0;\n"
      "const step = () => { if (++n < N) Promise.resolve().then(step); };\nstep();\n";
  write("chain.js", chain);
  auto r = run({"chain.js", "--N=70000"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err,
            "[ERROR] stopped after 65536 pending jobs, the limit; the jobs still queued were dropped\n"
            "error: eval failed: stopped after 65536 pending jobs, the limit; the jobs still queued were dropped\n");
  r = run({"chain.js", "--N=65536"});  // exactly the limit: nothing was dropped
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// A NUL would cut the name the system sees short of the name the script gave.
TEST_F(RunnerOutputs, PathsWithNulAreRefused) {
  write("in.png", png_bytes(2, 2));
  struct Case {
    const char* code;
    const char* path;
  } cases[] = {
      {"img.save(P)", "evil.txt\\0.png"},
      {"Engine.loadImage(P)", "in.png\\0.txt"},
      {"Engine.readText(P)", "in.png\\0"},
      {"Engine.animation(2, 2, {loop: 0}).addFrame(img).saveAPNG(P)", "anim\\0.png"},
      {"img.save(P, {seal: true})", "sealed.txt\\0.jpg"},
  };
  for (const Case& c : cases) {
    write("nul.js", std::string("//!NOIMAGE\nconst img = Engine.createImage(2, 2, 'red');\nconst P = \"") +
                        c.path + "\";\ntry { " + c.code + "; } catch (e) { console.log(e.message); }\n");
    const auto r = run({"nul.js"});
    EXPECT_EQ(r.exit_code, 0) << c.code << ": " << r.err;
    EXPECT_NE(r.err.find(std::string("path \"") + c.path + "\" contains a NUL character\n"), std::string::npos)
        << c.code << ": " << r.err;
  }
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_TRUE(e.path().filename() == "in.png" || e.path().filename() == "nul.js") << e.path();
}

TEST_F(RunnerOutputs, FileNamesWithControlCharactersAreShownEscaped) {
  write("in.png", png_bytes(2, 2));
  write("copy.js", kOutputsCopy);
  const auto r = run({"copy.js", "--IN=in.png", "--OUT=o/a\x1b[2J\tb.png"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "\u2713 OUT \u2192 o/a\\u{1b}[2J\\tb.png\n");
  EXPECT_TRUE(fs::exists(dir_ / "o/a\x1b[2J\tb.png"));
  write("p.js", "//!NOIMAGE\nconst p = Engine.progress('load \\x1b[31mred', {total: 1});\np.done('x\\ny');\n");
  const auto progress = run({"p.js"});
  EXPECT_EQ(progress.exit_code, 0) << progress.err;
  EXPECT_EQ(progress.err.find('\x1b'), std::string::npos) << progress.err;
  EXPECT_NE(progress.err.find("load \\u{1b}[31mred"), std::string::npos) << progress.err;
}

// The pid of quiba-run started in `dir` (standard streams to /dev/null).
pid_t spawn_run(const std::vector<std::string>& args, const fs::path& dir,
                const std::vector<std::string>& extra_env = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<std::string> env = extra_env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = quiba_test::detail::argv_of(QUIBA_RUN_EXE, args);
  // A test started in the background may inherit SIGINT ignored; the child
  // gets the default dispositions back.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (posix_spawn(&pid, QUIBA_RUN_EXE, &fa, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

bool decodes(const std::string& bytes) {
  const std::vector<uint8_t> v(bytes.begin(), bytes.end());
  return ops::io::read_image_from_bytes(v).ok();
}

bool has_entry_starting(const fs::path& dir, const std::string& prefix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
  return false;
}

// kill -9 while a large PNG replaces an older file: the older file stays
// whole. The kill comes once the new file is being written (its temporary
// file exists), plus a random moment more.
TEST_F(RunnerOutputs, KillDuringAWriteKeepsThePreviousFile) {
  const std::string previous = png_bytes(4, 4);
  write("out.png", previous);
  // Noise does not compress: some tens of megabytes of PNG.
  write("big.js",
        "//!OUTPUT: OUT\nconst i = Engine.createImage(3000, 3000, 'black'); i.addNoise({type: 'uniform', sigma: 1, color: true, seed: 3});\n"
        "i.save(OUT); i.free();\n");
  std::mt19937 gen(std::random_device{}());
  int killed_mid_write = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const pid_t pid = spawn_run({"big.js", "--silent", "--OUT=out.png"}, dir_);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool exited = false;
    while (!has_entry_starting(dir_, ".out.png.")) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!exited) {
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(gen)));
      ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    const std::string now = quiba_test::slurp(dir_ / "out.png");
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      // Killed before the rename: the old file; after it: the whole new one.
      if (now == previous) ++killed_mid_write;
      else EXPECT_TRUE(decodes(now)) << now.size();
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_TRUE(decodes(now)) << now.size();
    }
    write("out.png", previous);
  }
  if (killed_mid_write == 0) GTEST_SKIP() << "no kill landed before the new file was complete";
}

// Under a file-size limit the run fails with a message (it is not ended by
// SIGXFSZ) and the previous file stays whole.
TEST_F(RunnerOutputs, FileSizeLimitFailsWithAMessage) {
  const std::string previous = png_bytes(4, 4);
  write("out.png", previous);
  write("big.js", "//!OUTPUT: OUT\nconst i = Engine.createImage(300, 300, 'black'); i.addNoise({type: 'uniform', sigma: 1, color: true, seed: 3});\n"
                  "i.save(OUT); i.free();\n");
  const auto r = quiba_test::run_program("/bin/sh", {"-c", "ulimit -f 8 && exec \"$0\" big.js --OUT=out.png",
                                                     QUIBA_RUN_EXE},
                                         dir_);
  if (r.exit_code == 2 && r.err.find("ulimit") != std::string::npos) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, "error: cannot write out.png: File too large\n");
  EXPECT_EQ(quiba_test::slurp(dir_ / "out.png"), previous);
  EXPECT_FALSE(has_entry_starting(dir_, ".out.png."));
}

// A stop signal removes the spool folders of the animations still alive.
TEST_F(RunnerOutputs, SpoolFoldersGoAwayOnInterrupt) {
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  write("spool.js",
        "//!NOIMAGE\nconst a = Engine.animation(8, 8, {loop: 0, spool: true});\n"
        "const img = Engine.createImage(8, 8, 'red');\nfor (let k = 0; k < 3; ++k) a.addFrame(img);\n"
        "console.log('spooled');\nwhile (true) {}\n");
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t pid = spawn_run({"spool.js"}, dir_, {"TMPDIR=" + tmp.string()});
    ASSERT_GT(pid, 0);
    // Wait for three frame files in the spool folder.
    bool ready = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         !ready && std::chrono::steady_clock::now() < until;) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(tmp, ec))
        if (fs::exists(e.path() / "frame_00000002.bin")) ready = true;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(ready) << "the spool folder never filled";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(fs::is_empty(tmp)) << "signal " << sig;
  }
}

// Waits until `ready` holds or the process ends; false when it ended first.
template <class Ready>
bool await_while_running(pid_t pid, int& status, Ready ready) {
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       std::chrono::steady_clock::now() < until;) {
    if (ready()) return true;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return ready();
}

// A stop signal while an output is written ends the run as the signal does,
// and the temporary the output was written into goes with it; the previous
// file stays whole.
TEST_F(RunnerOutputs, StopSignalsDuringAWriteLeaveNoTemporary) {
  const std::string previous = png_bytes(4, 4);
  write("big.js",
        "//!OUTPUT: OUT\nconst i = Engine.createImage(2000, 2000, 'black');\n"
        "i.addNoise({type: 'uniform', sigma: 1, color: true, seed: 3});\ni.save(OUT); i.free();\n");
  int landed = 0;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    write("out.png", previous);
    const pid_t pid = spawn_run({"big.js", "--silent", "--OUT=out.png"}, dir_);
    ASSERT_GT(pid, 0);
    int status = 0;
    if (await_while_running(pid, status, [&] { return has_entry_starting(dir_, ".out.png."); })) {
      ::kill(pid, sig);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "signal " << sig;  // the write was done before the signal came
      continue;
    }
    ++landed;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_FALSE(has_entry_starting(dir_, ".out.png.")) << "signal " << sig;
    const std::string now = quiba_test::slurp(dir_ / "out.png");
    EXPECT_TRUE(now == previous || decodes(now)) << now.size();
  }
  if (landed == 0) GTEST_SKIP() << "every write was done before its signal came";
}

// A stop signal while the seal helper works on a sealed save stops the
// helper and removes the folder the photo was handed over in before the run
// ends as the signal does.
TEST_F(RunnerOutputs, StopSignalsDuringASealedSaveLeaveNoFolder) {
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  write("slow-seal", "#!/bin/sh\nexec sleep 120\n");
  fs::permissions(dir_ / "slow-seal", fs::perms::owner_all);
  write("seal.js", "//!OUTPUT: OUT\nconst i = Engine.createImage(8, 8, 'red'); i.save(OUT, {seal: true});\n");
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t pid = spawn_run({"seal.js", "--OUT=out.jpg"}, dir_,
                                {"TMPDIR=" + tmp.string(), "QUIBA_SEAL=" + (dir_ / "slow-seal").string(),
                                 "QUIBA_HOME=" + (dir_ / "home").string()});
    ASSERT_GT(pid, 0);
    int status = 0;
    const bool handed_over = await_while_running(pid, status, [&] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(tmp, ec))
        if (fs::exists(e.path() / "out.jpg")) return true;
      return false;
    });
    ASSERT_TRUE(handed_over) << "the run ended before the helper was started: " << status;
    ::kill(pid, sig);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(fs::is_empty(tmp)) << "signal " << sig;
    EXPECT_FALSE(fs::exists(dir_ / "out.jpg"));
  }
}

// Freeing handles queues their clean-up as jobs, which are no runaway chain:
// a script that went through more handles than the job limit still writes
// its output.
TEST_F(RunnerOutputs, ManyFreedHandlesDoNotStopTheRun) {
  write("many.js", "//!OUTPUT: OUT\nconst img = Engine.createImage(4, 4, 'red');\n"
                   "for (let k = 0; k < 70000; ++k) { const t = img.clone(); t.free(); }\nimg.save(OUT);\n");
  const auto r = run({"many.js", "--silent", "--OUT=out.png"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(decodes(quiba_test::slurp(dir_ / "out.png")));
}

}  // namespace
