#pragma once
// fork() for tests whose process has other threads (the pool's workers,
// library threads), as every test program does once a test has used them.
//
// The child gets the memory of every lock as it was at the fork, held or
// not, but only the forking thread. A lock another thread held at that
// instant stays held in the child for good, and the child waits on it the
// first time it needs it. glibc's own allocator is prepared for that; the
// sanitizers' allocator (in the instrumented build) is not: a pool worker
// in the middle of an allocation as the test forks leaves the child waiting
// forever for memory, and the test waiting for the child.
//
// Workers take such locks only while they run. So the fork waits until
// every other thread of the process sleeps (a pool's workers fall asleep
// moments after their last job), and then forks.
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quiba_test {

namespace quiet_fork_detail {

// Whether the thread `tid` of this process sleeps (or is stopped or gone);
// a thread that runs, waits to run or waits in the kernel uninterruptibly
// may be inside a lock.
inline bool thread_sleeps(long tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // ended meanwhile
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return true;
  buf[n] = '\0';
  // "tid (name) S ...": the name may hold spaces and parentheses, the state
  // follows the last ')'.
  const char* close_paren = std::strrchr(buf, ')');
  if (!close_paren || close_paren[1] != ' ') return false;
  const char state = close_paren[2];
  return state == 'S' || state == 'T' || state == 't' || state == 'Z' || state == 'X' || state == 'I';
}

inline bool others_sleep() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return true;  // no way to tell: fork as before
  const long self = ::syscall(SYS_gettid);
  bool quiet = true;
  while (const dirent* e = ::readdir(tasks)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const long tid = std::strtol(e->d_name, nullptr, 10);
    if (tid == self) continue;
    if (!thread_sleeps(tid)) {
      quiet = false;
      break;
    }
  }
  ::closedir(tasks);
  return quiet;
}

}  // namespace quiet_fork_detail

// fork() once every other thread has slept in two looks 2 ms apart, or
// after 20 s of waiting (a thread that never sleeps holds no lock for that
// long).
inline pid_t fork_when_quiet() {
  const timespec pause{0, 2'000'000};
  int quiet_looks = 0;
  for (int look = 0; look < 10'000 && quiet_looks < 2; ++look) {
    quiet_looks = quiet_fork_detail::others_sleep() ? quiet_looks + 1 : 0;
    ::nanosleep(&pause, nullptr);
  }
  return ::fork();
}

}  // namespace quiba_test
