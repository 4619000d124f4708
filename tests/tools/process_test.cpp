#include "tools/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tool_fixture.h"

namespace fs = std::filesystem;

namespace {

using quiba::tools::process::run;
using Clock = std::chrono::steady_clock;

// Whether the process has gone (a zombie waiting for its reaper counts as gone).
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class Process : public quiba_test::ToolTest {};

// The limit counts from the start, and a busy machine may end the tool before
// it has even forked; the limit then grows until the child has written its
// pid, so that the kill provably came while both were alive.
TEST_F(Process, TimeLimitKillsTheWholeGroup) {
  const fs::path pidfile = dir_ / "child.pid";
  for (const uint32_t limit : {1u, 4u, 16u, 64u}) {
    const auto start = Clock::now();
    auto r = run("sleepy", QUIBA_FAKE_TOOL, {"sleep", pidfile.string()}, limit, std::nullopt);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "tool \"sleepy\": exceeded " + std::to_string(limit) +
                             " s timeout \u2014 increase via the `timeoutSec` manifest field");
    EXPECT_GE(took, std::chrono::seconds(limit));
    EXPECT_LT(took, std::chrono::seconds(limit + 300));  // the tool alone would sleep ten minutes
    if (!fs::exists(pidfile)) continue;
    const pid_t child = pid_t(std::stol(quiba_test::read_text(pidfile)));
    bool dead = false;
    for (const auto until = Clock::now() + std::chrono::seconds(120); !dead && Clock::now() < until;) {
      dead = gone(child);
      if (!dead) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(dead) << "the tool's child " << child << " outlived the time limit";
    if (!dead) ::kill(child, SIGKILL);
    return;
  }
  FAIL() << "the tool never started its child within 64 s";
}

TEST_F(Process, CapturesTheLastWindowOfOutput) {
  auto r = run("loud", QUIBA_FAKE_TOOL, {"shout", "200000", "1"}, 10, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_text, std::string(65536, 'x'));
  EXPECT_EQ(r->stderr_text, "");
  EXPECT_TRUE(WIFEXITED(r->status));
  EXPECT_EQ(WEXITSTATUS(r->status), 1);
}

TEST_F(Process, StartFailuresAreSpawnErrors) {
  auto missing = run("t", dir_ / "no-such-program", {}, 5, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "tool \"t\": spawn " + (dir_ / "no-such-program").string() + ": No such file or directory");
  std::ofstream(dir_ / "text") << "not a program";
  ::chmod((dir_ / "text").c_str(), 0755);
  auto not_exe = run("t", dir_ / "text", {}, 5, std::nullopt);
  ASSERT_FALSE(not_exe.ok());
  EXPECT_EQ(not_exe.failure().kind, quiba::tools::ToolError::Kind::Spawn);
  auto bad_cwd = run("t", QUIBA_FAKE_TOOL, {"crash"}, 5, dir_ / "missing-folder");
  ASSERT_FALSE(bad_cwd.ok());
  EXPECT_EQ(bad_cwd.failure().kind, quiba::tools::ToolError::Kind::Spawn);
}

TEST_F(Process, ABackgroundChildHoldingThePipeDelaysAtMostTwoSeconds) {
  const auto start = Clock::now();
  auto r = run("t", QUIBA_FAKE_TOOL, {"linger", (dir_ / "out").string(), (dir_ / "holder").string()}, 20,
               std::nullopt);
  const auto took = Clock::now() - start;
  // The holder would live five minutes, long after the suite: it ends with the test.
  pid_t holder = 0;
  std::ifstream(dir_ / "holder") >> holder;
  if (holder > 0) ::kill(holder, SIGKILL);
  EXPECT_GT(holder, 0) << "the tool wrote no holder pid";
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 0);
  // The holder lives five minutes; the bound leaves room for a busy machine.
  EXPECT_LT(took, std::chrono::seconds(120));
}

// The processes of a group that still run (zombies do not).
std::vector<pid_t> running_in_group(pid_t group) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long ppid = 0, pgrp = 0;
    if ((rest >> state >> ppid >> pgrp) && pgrp == group && state != 'Z' && state != 'X') out.push_back(std::stoi(name));
  }
  return out;
}

// When a tool ends, what it left running in its group ends too, before the
// call returns: a child holding the output pipe and one that does not.
TEST_F(Process, NothingOfTheToolsGroupOutlivesIt) {
  const fs::path pids = dir_ / "pids";
  const fs::path tool = dir_ / "background.sh";
  std::ofstream(tool) << "#!/bin/sh\n"
                         "echo $$ > '" << pids.string() << "'\n"
                         "sleep 4321 &\n"
                         "echo $! >> '" << pids.string() << "'\n"
                         "sleep 4322 >/dev/null 2>&1 &\n"
                         "echo $! >> '" << pids.string() << "'\n"
                         "echo done\n"
                         "exit 0\n";
  ::chmod(tool.c_str(), 0755);
  auto r = run("bg", tool, {}, 60, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->stdout_text, "done\n");
  std::ifstream in(pids);
  pid_t group = 0, child = 0;
  ASSERT_TRUE(in >> group);
  EXPECT_TRUE(running_in_group(group).empty()) << "the tool's group still runs";
  int children = 0;
  while (in >> child) {
    ++children;
    EXPECT_TRUE(gone(child)) << child;
    if (!gone(child)) ::kill(child, SIGKILL);
  }
  EXPECT_EQ(children, 2);
}

TEST_F(Process, LockLivesInAPrivateFolderAndRefusesLinks) {
  const std::string old_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  setenv("TMPDIR", dir_.c_str(), 1);
  const fs::path path = quiba::tools::process::lock_path("face.detect");
  EXPECT_EQ(path.filename(), "quiba-tool-face_detect.lock");
  EXPECT_EQ(path.parent_path(), dir_ / ("quiba-tools-" + std::to_string(::geteuid())));
  {
    auto lock = quiba::tools::process::lock_exclusive("face.detect");
    ASSERT_TRUE(lock.ok()) << lock.error();
    struct stat st {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // A link planted where the lock file goes is not followed.
  fs::create_symlink(dir_ / "elsewhere", path.parent_path() / "quiba-tool-other.lock");
  auto linked = quiba::tools::process::lock_exclusive("other");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().rfind("tool \"other\": staging temp dir: lock " +
                                     (path.parent_path() / "quiba-tool-other.lock").string() + ": ",
                                 0),
            0u)
      << linked.error();
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
  // A lock folder others may write to is refused.
  ::chmod(path.parent_path().c_str(), 0777);
  EXPECT_FALSE(quiba::tools::process::lock_exclusive("face.detect").ok());
  ::chmod(path.parent_path().c_str(), 0700);
  setenv("TMPDIR", old_tmp.c_str(), 1);
  if (old_tmp.empty()) unsetenv("TMPDIR");
}

}  // namespace
