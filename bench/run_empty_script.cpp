// Whole-run cost of quiba-run on an empty script: process start, engine,
// prelude, evaluation and exit.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

// Passed to posix_spawn so that each child runs with the benchmark's own environment.
extern char** environ;

namespace {

void BM_EmptyScriptRun(benchmark::State& state) {
  const auto script = std::filesystem::temp_directory_path() / "quiba_bench_empty.js";
  // The script holds only the "//!NOIMAGE" line, and it is written once before the loop, so
  // creating the file is not timed.
  std::ofstream(script) << "//!NOIMAGE\n";
  const std::string exe = QUIBA_RUN_EXE;
  const std::string path = script.string();
  // posix_spawn takes non-const argument strings, so these point into strings that outlive the
  // loop. The nullptr ends the list.
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(path.c_str()),
                  const_cast<char*>("--no-extensions"), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output and standard error go to /dev/null, so nothing it prints reaches
  // the terminal.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Each iteration starts one process and waits for it to finish. The work happens in the child,
  // which is why the benchmark measures real time rather than the parent's CPU time.
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start quiba-run");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A run ended by a signal or a nonzero exit code stops the benchmark with an error instead of
    // being timed as a success.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("quiba-run failed on the empty script");
      break;
    }
  }
  // This runs after a break as well, so the file actions and the script are released on every
  // path.
  posix_spawn_file_actions_destroy(&fa);
  std::filesystem::remove(script);
}
BENCHMARK(BM_EmptyScriptRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
