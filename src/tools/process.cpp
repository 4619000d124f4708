#include "tools/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include "base/file_io.h"
#include "base/stop_cleanup.h"
#include "base/utf8_lossy.h"

extern char** environ;

namespace quiba::tools::process {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 8192;
constexpr std::size_t kKeep = 65536;
constexpr std::size_t kTrimAbove = 131072;
constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr auto kDrainAfterExit = std::chrono::seconds(2);
// How long a killed group may take to end before the call returns anyway.
constexpr auto kGroupDeath = std::chrono::seconds(2);

// One captured stream: the read end of its pipe and the bytes kept so far.
struct Capture {
  int fd = -1;
  std::string bytes;

  // Reads what is there; closes the pipe at its end or at a read error.
  void read_some() {
    char buf[kChunk];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      close();
      return;
    }
    bytes.append(buf, std::size_t(n));
    if (bytes.size() > kTrimAbove) bytes.erase(0, bytes.size() - kKeep);
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  std::string text() const {
    const std::string_view kept = bytes.size() > kKeep ? std::string_view(bytes).substr(bytes.size() - kKeep)
                                                       : std::string_view(bytes);
    return utf8_lossy(kept);
  }
};

// Waits up to `wait` for output on the open streams and reads it.
void pump(std::array<Capture, 2>& caps, std::chrono::milliseconds wait) {
  std::array<pollfd, 2> fds{};
  for (std::size_t i = 0; i < 2; ++i) fds[i] = pollfd{caps[i].fd, POLLIN, 0};
  const int n = ::poll(fds.data(), fds.size(), int(wait.count()));
  if (n <= 0) return;
  for (std::size_t i = 0; i < 2; ++i)
    if (caps[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) caps[i].read_some();
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

std::string sanitised(std::string_view tool) {
  std::string out(tool);
  for (char& c : out) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!keep) c = '_';
  }
  return out;
}

// The user's own lock folder: created owner-only, and refused unless it is a
// real folder of this user that nobody else may write to.
Status private_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(error_text(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail("not a folder of its own");
  if (st.st_uid != ::geteuid()) return fail("the folder belongs to another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return fail("the folder is writable by other users");
  return {};
}

// What the stop handler shares with the calls: the caught signal and the
// process group of the running tool (0 when none runs).
volatile std::sig_atomic_t caught_signal = 0;
std::atomic<pid_t> running_group{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the stop handler reads the group without a lock");

constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};
struct SavedAction {
  bool installed = false;
  struct sigaction old {};
};
std::array<SavedAction, kStopSignals.size()> saved_actions;
int guard_depth = 0;

extern "C" void on_stop_signal(int sig) {
  if (caught_signal == 0) caught_signal = sig;
  const pid_t group = running_group.load();
  if (group > 0) ::kill(-group, SIGKILL);
}

ToolError interrupted(std::string_view tool, const fs::path& program) {
  return ToolError::spawn(std::string(tool), program.string(),
                          "interrupted by signal " + std::to_string(int(caught_signal)));
}

// Whether a process of the group still runs. A member that has died but
// waits for its new parent to reap it (a zombie) runs no more.
bool group_runs(pid_t group) {
  if (::kill(-group, 0) != 0) return false;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return true;
  bool runs = false;
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid pgrp ...": the name may hold anything, so read
    // from its closing parenthesis.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') {
      runs = true;
      break;
    }
  }
  ::closedir(proc);
  return runs;
}

// Waits (a little) until no process of a killed group runs, so that nothing
// of a call outlives it: a killed process ends only once it is scheduled.
void await_group_end(pid_t group) {
  if (group <= 0) return;
  const auto until = Clock::now() + kGroupDeath;
  while (group_runs(group) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

StopGuard::StopGuard() {
  if (guard_depth++ > 0) return;
  // The handler that removes the process's temporaries goes in first, so
  // that the signal raised again when the guard goes reaches it.
  stop_cleanup::install();
  caught_signal = 0;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    SavedAction& saved = saved_actions[i];
    saved.installed = false;
    if (::sigaction(kStopSignals[i], nullptr, &saved.old) != 0) continue;
    // A signal the runner was told to ignore (nohup) stays ignored.
    if (saved.old.sa_handler == SIG_IGN && !(saved.old.sa_flags & SA_SIGINFO)) continue;
    struct sigaction act {};
    act.sa_handler = on_stop_signal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0;  // no restart: a blocked wait returns and looks at the flag
    saved.installed = ::sigaction(kStopSignals[i], &act, nullptr) == 0;
  }
}

StopGuard::~StopGuard() {
  if (--guard_depth > 0) return;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i)
    if (saved_actions[i].installed) ::sigaction(kStopSignals[i], &saved_actions[i].old, nullptr);
  const int sig = caught_signal;
  caught_signal = 0;
  if (sig != 0) ::raise(sig);
}

int stop_signal() { return caught_signal; }

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);
}

void kill_tree(pid_t child) {
  if (child >= 0) ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (child > 0) await_group_end(child);
}

Result<Outcome, ToolError> run(std::string_view tool, const fs::path& program, const std::vector<std::string>& args,
                               uint32_t limit_sec, const std::optional<fs::path>& cwd) {
  // Absolute, so that a relative program path still names the same file once
  // the child has changed into its working folder.
  std::error_code ec;
  const fs::path exe = program.is_absolute() ? program : fs::absolute(program, ec);
  auto spawn_error = [&](int err) { return ToolError::spawn(std::string(tool), program.string(), error_text(err)); };
  if (ec) return spawn_error(ec.value());

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return spawn_error(errno);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return spawn_error(e);
  }
  std::array<Capture, 2> caps{Capture{out_pipe[0], {}}, Capture{err_pipe[0], {}}};

  if (stop_signal() != 0) {
    for (Capture& c : caps) c.close();
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    return interrupted(tool, program);
  }
  pid_t pid = -1;
  int spawn_rc = 0;
  {
    SpawnSetup s;
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&s.actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&s.actions, err_pipe[1], 2);
    if (cwd) posix_spawn_file_actions_addchdir_np(&s.actions, cwd->c_str());
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setsigdefault(&s.attr, &all);
    posix_spawnattr_setpgroup(&s.attr, 0);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    spawn_rc = ::posix_spawn(&pid, exe.c_str(), &s.actions, &s.attr, argv.data(), environ);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawn_rc != 0) {
    for (Capture& c : caps) c.close();
    return spawn_error(spawn_rc);
  }
  // From here a stop signal kills the tool's group at once; a signal that
  // came just before is seen by the loop below.
  running_group.store(pid);
  struct Unregister {
    ~Unregister() { running_group.store(0); }
  } unregister;

  const auto start = Clock::now();
  const auto limit = std::chrono::seconds(limit_sec);
  for (;;) {
    if (stop_signal() != 0) {
      kill_tree(pid);
      for (Capture& c : caps) c.close();
      return interrupted(tool, program);
    }
    // Looked at without reaping: until the tool is reaped its id still
    // names its group and no other process can take it.
    siginfo_t info{};
    const int w = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (w < 0 && errno != EINTR) {
      const int e = errno;
      kill_tree(pid);
      for (Capture& c : caps) c.close();
      return ToolError::spawn(std::string(tool), program.string(), "wait: " + error_text(e));
    }
    if (w == 0 && info.si_pid == pid) {
      // The tool has ended; what it started in its group (a background
      // child) ends with it rather than outlive the call and the run. A
      // process that left the group on purpose (setsid) is out of reach.
      ::kill(-pid, SIGKILL);
      running_group.store(0);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      await_group_end(pid);
      // A process outside the group may still hold a pipe open: its output
      // counts only as far as it arrives soon.
      const auto deadline = Clock::now() + kDrainAfterExit;
      while ((caps[0].fd >= 0 || caps[1].fd >= 0) && Clock::now() < deadline) pump(caps, kPoll);
      for (Capture& c : caps) c.close();
      return Outcome{status, caps[0].text(), caps[1].text()};
    }
    if (Clock::now() - start >= limit) {
      kill_tree(pid);
      for (Capture& c : caps) c.close();
      return ToolError::timeout(std::string(tool), limit_sec);
    }
    pump(caps, kPoll);
  }
}

fs::path lock_path(std::string_view tool) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / ("quiba-tools-" + std::to_string(::geteuid())) / ("quiba-tool-" + sanitised(tool) + ".lock");
}

Result<LockFile, ToolError> lock_exclusive(std::string_view tool) {
  const fs::path path = lock_path(tool);
  auto refuse = [&](const std::string& why) {
    return ToolError::staging(std::string(tool), "lock " + path.string() + ": " + why);
  };
  if (Status dir = private_folder(path.parent_path()); !dir.ok()) return refuse(dir.error());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return refuse(error_text(errno));
  LockFile lock(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(error_text(errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return refuse("not a lock file of this user");
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return refuse(error_text(errno));
    if (stop_signal() != 0) return refuse("interrupted by signal " + std::to_string(stop_signal()));
  }
  return lock;
}

}  // namespace quiba::tools::process
