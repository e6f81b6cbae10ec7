/*
 * Fills a file through one descriptor: set the mode, write until nothing is left, close, with a
 * failure at any of these stages turned into an error naming the path.
 */
#include "ops/internal/plain_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/files.h"

namespace tevako::ops::internal {

core::Status writePlain(const std::filesystem::path& path, std::string_view data) {
  TEVAKO_ASSIGN_OR_RETURN(int fd, core::openCloexec(path, O_WRONLY | O_CREAT | O_TRUNC, core::kModeFile));
  // Takes errno by value, since close() may overwrite it before the message is built.
  auto fail = [&](int err) {
    ::close(fd);
    return core::Error("writing " + path.string() + ": " + std::strerror(err));
  };
  // open() applied the umask only to a new file; the mode is meant exactly.
  if (::fchmod(fd, core::kModeFile) != 0) return fail(errno);
  const char* p = data.data();
  size_t left = data.size();
  // write() may accept fewer bytes than asked: with 10 left and 4 taken, p moves on by 4 and 6
  // remain.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close().
  if (::close(fd) != 0 && errno != EINTR) {
    return core::Error("writing " + path.string() + ": " + std::strerror(errno));
  }
  return core::okStatus();
}

}  // namespace tevako::ops::internal
