// Waiting in tests for what another process does to files.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>

namespace tevako::testing {

// Waits (bounded) until `cond` holds: it is checked at once and again after
// each change to the entries of the folder `dir` (a file created, written,
// closed, moved in or out, removed), which inotify reports as it happens.
// False when the bound passes first or the folder cannot be watched.
template <class F>
bool untilFolderSays(const std::filesystem::path& dir, F cond,
                     std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return cond();
  if (::inotify_add_watch(fd, dir.c_str(),
                          IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                              IN_ATTRIB) < 0) {
    ::close(fd);
    return cond();
  }
  const auto until = std::chrono::steady_clock::now() + bound;
  bool held = false;
  for (;;) {
    // Watching began before this check, so no change after it is missed.
    if (cond()) {
      held = true;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) break;
    alignas(inotify_event) char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  }
  ::close(fd);
  return held;
}

}  // namespace tevako::testing
