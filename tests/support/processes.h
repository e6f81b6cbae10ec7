// Looking at other processes from tests.
#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

namespace tevako::testing {

// Dead means gone, or a zombie nobody has reaped yet (a container's first
// process may never reap what it adopts).
inline bool processDead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

namespace processes_detail {

// Waits (bounded) on the pidfd of `pid` for `events` (0: only its hang-up,
// which comes when the process is reaped). A pid that names no process any
// more has been reaped already.
inline bool waitPidfd(pid_t pid, short events, std::chrono::milliseconds bound) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  const auto until = std::chrono::steady_clock::now() + bound;
  bool done = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (n > 0) {
      done = true;
      break;
    }
    if (n == 0 || errno != EINTR) break;
  }
  ::close(fd);
  return done;
}

}  // namespace processes_detail

// Waits (bounded) until `pid` has ended: gone, or a zombie. The process's
// pidfd turns readable when it ends, so this wakes with the end itself.
inline bool waitDead(pid_t pid, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  return processes_detail::waitPidfd(pid, POLLIN, bound) || processDead(pid);
}

// Waits (bounded) until `pid` has been reaped by whoever waits for it: its
// pidfd hangs up then.
inline bool waitReaped(pid_t pid, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  // A kernel that does not signal the reap on the pidfd leaves the wait to
  // its bound; the process table still tells whether it was reaped.
  return processes_detail::waitPidfd(pid, 0, bound) || !std::ifstream("/proc/" + std::to_string(pid) + "/stat");
}

}  // namespace tevako::testing
