#pragma once
// Starting a tool's program: its own process group, standard input from the
// null device, both output streams captured (the last 64 KiB of each), a
// time limit after which the whole group is killed, and the per-tool
// exclusive lock that serialises runs across processes.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tools/tool_error.h"

namespace quiba::tools::process {

struct Outcome {
  int32_t status = 0;  // the raw wait status
  std::string stdout_text;
  std::string stderr_text;
};

// Runs the program with the arguments as separate argv entries (no shell)
// until it ends or `limit_sec` seconds have passed; Spawn or Timeout on
// failure. When the program ends, whatever it left running in its process
// group is killed too, and the call returns once none of it runs: nothing of
// a tool outlives its call (only what left the group on purpose, with
// setsid, is out of reach).
Result<Outcome, ToolError> run(std::string_view tool, const std::filesystem::path& program,
                               const std::vector<std::string>& args, uint32_t limit_sec,
                               const std::optional<std::filesystem::path>& cwd);

// Kills the child's process group and the child, reaps it, and waits (a
// little) until nothing of the group runs.
void kill_tree(pid_t child);

// Stops a tool call cleanly when the runner itself is asked to stop. While a
// guard lives, SIGINT, SIGTERM and SIGHUP (each unless it is ignored) are
// caught: the handler kills the running tool's process group at once, and the
// call ends with a Spawn failure "interrupted by signal {}". When the guard
// goes (after the call's staging folder is gone), the earlier handlers come
// back and the caught signal is raised again, so the runner ends as the
// signal asked. Guards nest; only the outermost one acts.
class StopGuard {
 public:
  StopGuard();
  ~StopGuard();
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;
};

// The stop signal caught by the living guard, 0 when none.
int stop_signal();

// An open, locked lock file; closing it releases the lock.
class LockFile {
 public:
  explicit LockFile(int fd) : fd_(fd) {}
  LockFile(LockFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  LockFile& operator=(LockFile&&) = delete;
  LockFile(const LockFile&) = delete;
  ~LockFile();

 private:
  int fd_;
};

// Where the lock of a tool lives: quiba-tool-{name}.lock (characters other
// than ASCII letters, digits and '-' as '_') in this user's own folder
// quiba-tools-{uid} of the temporary folder. Shared /tmp would let another
// user create the file first (and so block or redirect it); the private
// folder, the owner checks and refusing links keep the lock the user's own.
std::filesystem::path lock_path(std::string_view tool);

// Waits for and takes the tool's exclusive lock; Staging "lock {}: {}" on
// failure.
Result<LockFile, ToolError> lock_exclusive(std::string_view tool);

}  // namespace quiba::tools::process
