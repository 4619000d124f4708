#pragma once
// Runs a piece of a test in a forked child process, for what ends a process
// (a signal, an exit from inside a library): how the child ended and what it
// wrote to standard error.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/quiet_fork.h"

namespace quiba_test {

struct ChildEnd {
  int status = 0;  // as waitpid gives it
  std::string err;
};

// `body` runs in the child, which exits with 0 when it returns.
inline ChildEnd in_child(const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = fork_when_quiet();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDERR_FILENO);
    body();
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildEnd end;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) end.err.append(buf, size_t(n));
  ::close(fds[0]);
  ::waitpid(pid, &end.status, 0);
  return end;
}

}  // namespace quiba_test
