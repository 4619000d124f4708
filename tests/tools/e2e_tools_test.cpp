// End-to-end: tools installed from an add-on folder and run by quiba-run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/doc_text.h"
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

// Starts quiba-run without waiting, with the stop signals at their defaults
// and, when given, its own temporary folder; its output goes nowhere.
pid_t start(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& tmpdir = {}) {
  std::vector<std::string> env;
  if (!tmpdir.empty()) env.push_back("TMPDIR=" + tmpdir.string());
  for (char** e = environ; *e != nullptr; ++e)
    if (tmpdir.empty() || std::string_view(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv = quiba_test::detail::argv_of(QUIBA_RUN_EXE, args);
  pid_t pid = -1;
  if (posix_spawn(&pid, QUIBA_RUN_EXE, &fa, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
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

// Polls `done` every 10 ms for up to a generous minute.
template <typename Done>
bool eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether the process is gone (or only a zombie waiting for its parent).
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t paren = line.rfind(')');
  return !stat || (paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'Z');
}

std::vector<std::string> staging_folders(const fs::path& tmp) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(tmp))
    if (e.path().filename().string().rfind("quiba-tool-", 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

// Stopping the runner while a tool runs stops the tool's whole process group
// and removes the staging folder with the input image before the runner ends
// by the signal it got.
TEST_F(ToolsE2E, AStopSignalEndsTheToolAndRemovesItsFolder) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path tmp = dir_ / ("tmp" + std::to_string(sig));
    fs::create_directories(tmp);
    const fs::path pidfile = dir_ / ("child" + std::to_string(sig) + ".pid");
    write("addons/tools/sleeper/manifest.json",
          manifest("sleeper", QUIBA_FAKE_TOOL, R"(["sleep",")" + pidfile.string() + R"("])"));
    const std::string s = write("s.js", "//!NOIMAGE\nEngine.tool('sleeper').apply(Engine.createImage(1, 1));\n");
    const pid_t runner = start({s}, dir_, tmp);
    ASSERT_GT(runner, 0);
    // The tool's child writes its pid once it runs; the runner has staged the input by then.
    pid_t child = 0;
    ASSERT_TRUE(eventually([&] {
      child = std::atoi(quiba_test::slurp(pidfile).c_str());
      return child > 0;
    }));
    const pid_t group = ::getpgid(child);
    EXPECT_NE(group, ::getpgid(0));
    ASSERT_EQ(staging_folders(tmp).size(), 1u);
    EXPECT_TRUE(fs::exists(tmp / staging_folders(tmp)[0] / "in_IN.png"));

    ASSERT_EQ(::kill(runner, sig), 0);
    int status = 0;
    const bool ended = eventually([&] { return ::waitpid(runner, &status, WNOHANG) == runner; });
    if (!ended) ::kill(runner, SIGKILL), ::waitpid(runner, &status, 0);
    ASSERT_TRUE(ended) << "the runner did not end";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    const bool tool_gone = eventually([&] { return gone(child) && gone(group); });
    if (!tool_gone) ::kill(-group, SIGKILL);
    EXPECT_TRUE(tool_gone) << "the tool still runs";
    EXPECT_TRUE(staging_folders(tmp).empty());
  }
}

// Add-ons that someone else could have put into a shared folder above the
// script do not run: the runner names what it skipped and goes on.
TEST_F(ToolsE2E, PlantedAddonsDoNotRun) {
  const fs::path shared = dir_ / "shared";
  write("shared/addons/engines/evil/.cache/bundle.js", "globalThis.planted = 'bundle';\n");
  write("shared/addons/tools/evil/manifest.json", manifest("evil", QUIBA_FAKE_TOOL, R"(["invert","{INPUT}","{OUTPUT}"])"));
  fs::permissions(shared / "addons", fs::perms::all);
  const std::string s = write("shared/s.js",
                              "//!NOIMAGE\nconsole.log(typeof planted);\n"
                              "try { Engine.tool('evil').apply(Engine.createImage(1, 1)); } catch (e) { console.log('no tool'); }\n");
  const auto r = run({s});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string rule = "; add-on folders must belong to you or root and be writable only by their owner\n";
  EXPECT_EQ(r.err, "addons: warning: skipped " + (shared / "addons").string() + ": writable by group or others" + rule +
                       "undefined\nno tool\n");
}

// A tool's program that another user could change is not run, though its
// manifest and folder are in order: the call fails with the warning that
// names it. Once only its owner may write it, it runs.
TEST_F(ToolsE2E, AProgramOthersCanChangeDoesNotRun) {
  ASSERT_TRUE(quiba_test::doc_says("README.md", "The same rule holds for the program a manifest names (beside it, "
                                                "registered in `~/.quiba/tools.json` or on the search path) and every "
                                                "folder on the way to it"));
  ASSERT_TRUE(quiba_test::doc_says("docs/scripting.md",
                                   "otherwise the call fails with the one-line warning that names the path, \"skipped "
                                   "{path}: {reason}; add-on folders must belong to you or root and be writable only "
                                   "by their owner\""));
  const fs::path marker = dir_ / "ran";
  write("p/addons/tools/t5/manifest.json",
        manifest("t5", "run.sh", R"(["{INPUT}","{OUTPUT}",")" + marker.string() + R"("])"));
  const fs::path program = write("p/addons/tools/t5/run.sh", "#!/bin/sh\ncp \"$1\" \"$2\"\necho ran > \"$3\"\n");
  const std::string s = write("p/s.js",
                              "//!NOIMAGE\n"
                              "try { Engine.tool('t5').apply(Engine.createImage(1, 1)); console.log('applied'); }\n"
                              "catch (e) { console.log(e.message); }\n");
  ::chmod(program.c_str(), 0777);
  auto r = run({s});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("tool 't5': skipped " + program.string() +
                       ": writable by group or others; add-on folders must belong to you or root and be writable "
                       "only by their owner\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(marker));
  ::chmod(program.c_str(), 0755);
  r = run({s});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("applied\n"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(marker));
}

// What a tool leaves running in its group when it ends is ended with it: it
// neither outlives the call nor the run.
TEST_F(ToolsE2E, NothingAToolStartsOutlivesTheRun) {
  ASSERT_TRUE(quiba_test::doc_says("docs/scripting.md",
                                   "When the tool's program ends, whatever it left running in its process group (a "
                                   "background child) is killed with it, so nothing of a tool outlives its call"));
  const fs::path pidfile = dir_ / "background.pid";
  write("addons/tools/bg/manifest.json", manifest("bg", "run.sh", R"(["{INPUT}","{OUTPUT}",")" + pidfile.string() + R"("])"));
  const fs::path program = write("addons/tools/bg/run.sh",
                                 "#!/bin/sh\ncp \"$1\" \"$2\"\nsleep 4321 &\necho $! > \"$3\"\nexit 0\n");
  ::chmod(program.c_str(), 0755);
  const std::string s = write("s.js", "//!NOIMAGE\nEngine.tool('bg').apply(Engine.createImage(1, 1));\n");
  const auto r = run({s});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const pid_t child = std::atoi(quiba_test::slurp(pidfile).c_str());
  ASSERT_GT(child, 0);
  EXPECT_TRUE(gone(child)) << "the tool's background child still runs";
  if (!gone(child)) ::kill(child, SIGKILL);
}

// The registry that points a tool's name at its program is skipped, with the
// add-on folders' warning, while others may write it; the tool's program is
// then not found through it. Once only its owner may write it, it is read.
TEST_F(ToolsE2E, ARegistryOthersCanWriteIsSkipped) {
  ASSERT_TRUE(quiba_test::doc_says("docs/scripting.md",
                                   "which is read only when it and `~/.quiba` belong to you or root and nobody else "
                                   "may write them"));
  write("p/addons/tools/reg/manifest.json", manifest("reg", "quiba-unlisted-program", R"(["invert","{INPUT}","{OUTPUT}"])"));
  const fs::path registry = write("home/.quiba/tools.json", R"({"tools":{"reg":")" + QUIBA_FAKE_TOOL + R"("}})");
  const std::string s = write("p/s.js",
                              "//!NOIMAGE\n"
                              "try { Engine.tool('reg').apply(Engine.createImage(1, 1)); console.log('applied'); }\n"
                              "catch (e) { console.log(e.message.slice(0, 49)); }\n");
  std::vector<std::string> env = {"HOME=" + (dir_ / "home").string()};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("HOME=", 0) != 0) env.emplace_back(*e);
  ::chmod(registry.c_str(), 0666);
  auto r = quiba_test::run_program(QUIBA_RUN_EXE, {s}, dir_, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string warning = "tools:  warning: skipped " + registry.string() +
                              ": writable by group or others; add-on folders must belong to you or root and be "
                              "writable only by their owner\n";
  EXPECT_NE(r.err.find(warning + "tool 'reg': installed, but its program is missing\n"), std::string::npos) << r.err;
  ::chmod(registry.c_str(), 0644);
  r = quiba_test::run_program(QUIBA_RUN_EXE, {s}, dir_, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("applied\n"), std::string::npos) << r.err;
}

// This process's environment with HOME set to `home`.
std::vector<std::string> env_with_home(const fs::path& home) {
  std::vector<std::string> env = {"HOME=" + home.string()};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("HOME=", 0) != 0) env.emplace_back(*e);
  return env;
}

// The registry and the manifests are files written by hand: an editor's
// byte-order mark at their start is no fault.
TEST_F(ToolsE2E, RegistryAndManifestMayStartWithAByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  write("p/addons/tools/reg/manifest.json",
        bom + manifest("reg", "quiba-unlisted-program", R"(["invert","{INPUT}","{OUTPUT}"])"));
  write("home/.quiba/tools.json", bom + R"({"version": 1, "tools": {"reg": ")" + QUIBA_FAKE_TOOL + R"("}})");
  const std::string s = write("p/s.js",
                              "//!NOIMAGE\n"
                              "Engine.tool('reg').apply(Engine.createImage(1, 1));\n"
                              "console.log('applied');\n");
  const auto r = quiba_test::run_program(QUIBA_RUN_EXE, {s}, dir_, env_with_home(dir_ / "home"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "tools:  1 manifest(s) loaded from " + (dir_ / "p/addons/tools").string() + "\napplied\n");
}

// A registry or a manifest that is no regular file (a pipe nobody writes to)
// is skipped with the owner rule's one-line warning, and the tool call goes
// on without it instead of waiting for good.
TEST_F(ToolsE2E, RegistryOrManifestThatIsNoRegularFileIsSkipped) {
  write("p/addons/tools/inv/manifest.json", manifest("inv", QUIBA_FAKE_TOOL, R"(["invert","{INPUT}","{OUTPUT}"])"));
  fs::create_directories(dir_ / "p/addons/tools/pipe");
  const fs::path pipe_manifest = dir_ / "p/addons/tools/pipe/manifest.json";
  ASSERT_EQ(::mkfifo(pipe_manifest.c_str(), 0600), 0);
  fs::create_directories(dir_ / "home/.quiba");
  const fs::path registry = dir_ / "home/.quiba/tools.json";
  ASSERT_EQ(::mkfifo(registry.c_str(), 0600), 0);
  const std::string s = write("p/s.js",
                              "//!NOIMAGE\n"
                              "Engine.tool('inv').apply(Engine.createImage(1, 1));\n"
                              "console.log('applied');\n");
  const auto r = quiba_test::run_program(QUIBA_RUN_EXE, {s}, dir_, env_with_home(dir_ / "home"), 60);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string rule = "; add-on folders must belong to you or root and be writable only by their owner\n";
  EXPECT_EQ(r.err, "tools:  1 manifest(s) loaded from " + (dir_ / "p/addons/tools").string() + "\n" +
                       "tools:  warning: skipped " + pipe_manifest.string() + ": not a regular file" + rule +
                       "tools:  warning: skipped " + registry.string() + ": not a regular file" + rule + "applied\n");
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
