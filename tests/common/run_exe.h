#pragma once
// Runs a program (mostly quiba-run) as a child process for the end-to-end
// tests: standard input from /dev/null, standard output and standard error
// captured separately (neither is a terminal) or together on a
// pseudo-terminal, and the exit code (128 + signal number when killed).
// Also the per-test scratch folder those tests run in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace quiba_test {

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// An empty folder of its own for the running test, named after `prefix`,
// the process and the test; canonical, so that it compares equal to the
// paths the child reports from inside it.
inline std::filesystem::path fresh_test_dir(const std::string& prefix) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() /
                       (prefix + "_" + std::to_string(getpid()) + "_" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return fs::canonical(dir);
}

namespace detail {

inline int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

inline std::vector<char*> argv_of(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace detail

// Runs `exe` with `args` in `cwd` (the current folder when empty). The child
// inherits this process's environment unless `env` gives the whole of its
// environment ("NAME=value" entries). With a `limit` (seconds), a child that
// runs longer is killed (exit code 128 + SIGKILL), so that a test of
// something that used to hang fails instead of waiting for good.
inline ProcessResult run_program(const std::string& exe, const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd = {},
                                 const std::optional<std::vector<std::string>>& env = std::nullopt,
                                 int limit = 0) {
  static int counter = 0;
  const auto base = std::filesystem::temp_directory_path() /
                    ("quiba_proc_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
  const std::string out_path = base.string() + ".out", err_path = base.string() + ".err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> argv = detail::argv_of(exe, args);
  std::vector<std::string> env_copy;
  std::vector<char*> envp;
  if (env) {
    env_copy = *env;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  pid_t pid = 0;
  ProcessResult r;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), env ? envp.data() : environ) == 0) {
    int status = 0;
    if (limit > 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
      while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          break;
        }
        usleep(10000);
      }
    } else {
      waitpid(pid, &status, 0);
    }
    r.exit_code = detail::exit_code_of(status);
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return r;
}

// Standard error (and output) on a pseudo-terminal; returns what the terminal saw.
inline ProcessResult run_on_terminal(const std::string& exe, const std::vector<std::string>& args) {
  ProcessResult r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
  const char* slave_name = ptsname(master);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, slave_name, O_WRONLY | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, slave_name, O_WRONLY | O_NOCTTY, 0);
  posix_spawn_file_actions_addclose(&fa, master);
  std::vector<char*> argv = detail::argv_of(exe, args);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
    char buf[4096];
    while (true) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the child has closed the terminal
      r.err.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = detail::exit_code_of(status);
  }
  posix_spawn_file_actions_destroy(&fa);
  close(master);
  return r;
}

#ifdef QUIBA_RUN_EXE
// The frame of an end-to-end test of quiba-run: a scratch folder of its own
// (named after the test suite and test), files written into it, the program
// started inside it.
class QuibaRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir(std::string("quiba_") +
                          ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Writes `bytes` to `rel` inside the folder, making the folders on the way;
  // returns the file's full path.
  std::string write(const std::filesystem::path& rel, const std::string& bytes) const {
    std::filesystem::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel, std::ios::binary) << bytes;
    return (dir_ / rel).string();
  }
  ProcessResult run(const std::vector<std::string>& args) const { return run_program(QUIBA_RUN_EXE, args, dir_); }

  std::filesystem::path dir_;
};
#endif

}  // namespace quiba_test
