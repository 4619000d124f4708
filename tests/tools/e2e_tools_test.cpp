// End-to-end: tools installed from an add-on folder and run by quiba-run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/run_exe.h"
#include "tool_fixture.h"

namespace fs = std::filesystem;

namespace {

using ToolsE2E = quiba_test::QuibaRunTest;

std::string manifest(const std::string& name, const std::string& command, const std::string& args,
                     const std::string& extra = "") {
  return R"({"name":")" + name + R"(","version":"1","command":")" + command + R"(","args":)" + args +
         R"(,"inputs":[{"key":"IN"}],"outputs":[{"key":"OUT"}])" + extra + "}";
}

TEST_F(ToolsE2E, AddonFolderInstallsAndRunsTools) {
  // a and b install, c is refused with its reason; a's program sits beside its manifest.
  write("p/addons/tools/a/manifest.json", manifest("invert", "bin/invert", R"(["invert","{INPUT}","{OUTPUT}"])"));
  fs::create_directories(dir_ / "p/addons/tools/a/bin");
  fs::create_symlink(QUIBA_FAKE_TOOL, dir_ / "p/addons/tools/a/bin/invert");
  write("p/addons/tools/b/manifest.json", manifest("other", "other-program", "[]"));
  write("p/addons/tools/c/manifest.json", manifest("C-Tool", "x", "[]"));
  const std::string s = write("p/s.js",
                              "//!NOIMAGE\n"
                              "const out = Engine.tool('invert').apply(Engine.createImage(1, 1, [1, 0.2, 0, 1]));\n"
                              "const p = out.getPixel(px(0, 0));\n"
                              "console.log(Math.round(p.r * 255), Math.round(p.g * 255), Math.round(p.b * 255));\n"
                              "try { Engine.tool('missing').apply(out); } catch (e) { console.log(e.message); }\n"
                              "try { Engine.tool('other').apply(out); } catch (e) { console.log(e.message); }\n");
  const auto r = run({s});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("tools:  2 manifest(s) loaded from " + (dir_ / "p/addons/tools").string() + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tools:  warning: " + (dir_ / "p/addons/tools/c/manifest.json").string() +
                       ": invalid manifest: name \"C-Tool\" contains illegal characters (only [a-z0-9_-] allowed)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\n0 204 255\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tool 'missing': not installed. Installed here: invert, other. Add one in the Add-ons "
                       "window, or with `quiba-ext install-from <catalog-url> missing`.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tool 'other': installed, but its program is missing: 'other-program' was found neither"),
            std::string::npos)
      << r.err;
}

// Starts quiba-run without waiting; its output goes nowhere.
pid_t start(const std::vector<std::string>& args, const fs::path& cwd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> argv = quiba_test::detail::argv_of(QUIBA_RUN_EXE, args);
  pid_t pid = -1;
  if (posix_spawn(&pid, QUIBA_RUN_EXE, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

TEST_F(ToolsE2E, ExclusiveRunsOfTwoProcessesTakeTurns) {
  const fs::path log = dir_ / "hold.log";
  write("addons/tools/hold/manifest.json",
        manifest("hold-test-" + std::to_string(getpid()), QUIBA_FAKE_TOOL,
                 R"(["hold","{INPUT}","{OUTPUT}",")" + log.string() + R"("])", R"(,"exclusive":true)"));
  const std::string s = write("s.js", "//!NOIMAGE\nEngine.tool('hold-test-" + std::to_string(getpid()) +
                                          "').apply(Engine.createImage(1, 1));\n");
  const pid_t a = start({s}, dir_), b = start({s}, dir_);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  int sa = 0, sb = 0;
  waitpid(a, &sa, 0);
  waitpid(b, &sb, 0);
  EXPECT_EQ(sa, 0);
  EXPECT_EQ(sb, 0);
  // begin X, end X, begin Y, end Y: the second run began only after the first ended.
  std::istringstream lines(quiba_test::slurp(log));
  std::vector<std::pair<std::string, std::string>> events;
  std::string what, pid;
  while (lines >> what >> pid) events.emplace_back(what, pid);
  ASSERT_EQ(events.size(), 4u) << quiba_test::slurp(log);
  EXPECT_EQ(events[0].first, "begin");
  EXPECT_EQ(events[1], std::make_pair(std::string("end"), events[0].second));
  EXPECT_EQ(events[2].first, "begin");
  EXPECT_EQ(events[3], std::make_pair(std::string("end"), events[2].second));
  EXPECT_NE(events[0].second, events[2].second);
}

TEST_F(ToolsE2E, ArtifactSaveWithoutAServer) {
  const std::string s =
      write("s.js", "//!NOIMAGE\nEngine.createImage(1, 1).save('zudartifact://x.png');\n");
  const auto r = run({s});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("error: eval failed: artifact x.png: no artifact server configured \u2014 zudartifact://\u2026 "
                       "is not available here\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
