#include "base/stop_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace quiba::stop_cleanup {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = int(sizeof kStopSignals / sizeof kStopSignals[0]);

// A process writes one file at a time, or a few, and keeps a folder or two
// for a moment: room for many more.
constexpr int kFileEntries = 32;
constexpr std::size_t kEntryPathRoom = PATH_MAX;
constexpr int kFunctionEntries = 8;

enum : int { kEntryFree = 0, kEntryFilling = 1, kEntryLive = 2, kEntryLiveFolder = 3 };
// How deep inside a listed folder the handler still removes folders.
constexpr int kFolderDepth = 4;

struct FileEntry {
  std::atomic<int> state{kEntryFree};
  char path[kEntryPathRoom] = {};
};

FileEntry g_file_entries[kFileEntries];
std::atomic<void (*)()> g_stop_functions[kFunctionEntries];
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<void (*)()>::is_always_lock_free,
              "the handler reads the table without locks");

// The disposition each stop signal had before ours.
struct sigaction g_before_ours[kStopSignalCount];

int stop_signal_index(int sig) {
  for (int i = 0; i < kStopSignalCount; ++i)
    if (kStopSignals[i] == sig) return i;
  return -1;
}

// Only calls that are safe in a signal handler: unlink, sigaction, raise and
// plain memory.
void on_stop_signal_remove(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const int i = stop_signal_index(sig);
  const struct sigaction& before = g_before_ours[i < 0 ? 0 : i];
  if (i >= 0 && (before.sa_flags & SA_SIGINFO)) {
    // Another handler decides whether the process ends; what it still
    // writes stays its owner's business.
    if (before.sa_sigaction) before.sa_sigaction(sig, info, context);
    errno = saved_errno;
    return;
  }
  if (i >= 0 && before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(sig);
    errno = saved_errno;
    return;
  }
  remove_listed();
  // End the way the signal would have ended the process: the signal is
  // blocked while this handler runs and is taken at its return.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  ::raise(sig);
  errno = saved_errno;
}

// Removes everything inside the open folder `fd`, folders inside it down to
// `depth` more levels. Only calls that are safe in a signal handler: the
// entries are read with getdents64, not through a DIR stream.
void empty_folder(int fd, int depth) {
  alignas(dirent64) char buf[2048];
  for (;;) {
    const ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf + at);
      at += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (::unlinkat(fd, name, 0) == 0 || depth <= 0) continue;
      const int inner = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0) continue;
      empty_folder(inner, depth - 1);
      ::close(inner);
      ::unlinkat(fd, name, AT_REMOVEDIR);
    }
  }
}

void remove_folder(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  empty_folder(fd, kFolderDepth);
  ::close(fd);
  ::rmdir(path);
}

// Lists `path` as an entry in `live` state: a file or a folder.
int list(const std::string& path, int live) {
  install();
  // Absolute, so that the entry names the same file whatever the working
  // folder is when the signal comes.
  std::error_code ec;
  const std::string full = path.empty() || path[0] == '/' ? path : std::filesystem::absolute(path, ec).native();
  if (ec || full.empty() || full.size() >= kEntryPathRoom) return -1;
  for (int i = 0; i < kFileEntries; ++i) {
    int expected = kEntryFree;
    if (!g_file_entries[i].state.compare_exchange_strong(expected, kEntryFilling)) continue;
    std::memcpy(g_file_entries[i].path, full.c_str(), full.size() + 1);
    g_file_entries[i].state.store(live);
    return i;
  }
  return -1;
}

}  // namespace

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < kStopSignalCount; ++i) {
      struct sigaction before {};
      if (::sigaction(kStopSignals[i], nullptr, &before) != 0) continue;
      if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN) continue;  // not ours to change
      g_before_ours[i] = before;
      struct sigaction action {};
      action.sa_sigaction = &on_stop_signal_remove;
      action.sa_flags = SA_SIGINFO | (before.sa_flags & SA_RESTART);
      sigemptyset(&action.sa_mask);
      for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
      ::sigaction(kStopSignals[i], &action, nullptr);
    }
  });
}

int remove_on_stop(const std::string& path) { return list(path, kEntryLive); }

int remove_folder_on_stop(const std::string& path) { return list(path, kEntryLiveFolder); }

void forget(int entry) {
  if (entry >= 0 && entry < kFileEntries) g_file_entries[entry].state.store(kEntryFree);
}

void call_on_stop(void (*fn)()) {
  install();
  for (auto& slot : g_stop_functions) {
    void (*expected)() = nullptr;
    if (slot.load() == fn) return;
    if (slot.compare_exchange_strong(expected, fn)) return;
  }
}

void remove_listed() {
  for (FileEntry& e : g_file_entries) {
    const int state = e.state.load();
    if (state == kEntryLive) ::unlink(e.path);
    else if (state == kEntryLiveFolder) remove_folder(e.path);
  }
  for (auto& slot : g_stop_functions)
    if (void (*fn)() = slot.load()) fn();
}

}  // namespace quiba::stop_cleanup
