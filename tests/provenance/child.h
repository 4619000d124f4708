#pragma once
// Runs a piece of a test in a forked child, for what must not touch the test
// process: resource limits, signals, another user.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "common/quiet_fork.h"

namespace provenance_test {

// The user a child drops to when the tests run as root, so that file modes
// refuse it what they refuse everyone else.
inline constexpr uid_t kNobody = 65534;
// The exit code of a child that could not drop to kNobody.
inline constexpr int kCannotDrop = 99;

// Runs `body` (returning an exit code) in a child and gives the code it
// exited with, or 128 + the signal that ended it. With `unprivileged`, a
// child of root first becomes kNobody. Only for code that starts no threads.
template <class Body>
int in_child(Body body, bool unprivileged = false) {
  const pid_t pid = quiba_test::fork_when_quiet();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (unprivileged && ::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(kCannotDrop);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace provenance_test
