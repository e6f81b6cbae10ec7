#include "localfs/internal/copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "localfs/errors.h"

namespace tevako::localfs::internal {

namespace {

// Every byte of `in` into `out`; the first failure's errno, else 0.
int pump(int in, int out) {
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (int err = core::writeAll(out, std::string_view(buf, static_cast<size_t>(n))); err != 0) return err;
  }
}

}  // namespace

core::Error notAFile(const std::string& path) {
  return core::Error(kErrInvalid, "不是普通文件，不能复制: " + path);
}

core::Status copyExclusive(const std::string& from, const std::string& to) {
  // Opened without blocking and looked at through the descriptor: a FIFO
  // would block the open (and a device never end the copy), and a check by
  // name could be outrun by a swap of the file.
  TEVAKO_ASSIGN_OR_RETURN(int in, core::openCloexec(from, O_RDONLY | O_NONBLOCK));
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return notAFile(from);
  }
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
  auto out = core::openCloexec(to, O_WRONLY | O_CREAT | O_EXCL, core::kModeFile);
  if (!out.ok()) {
    ::close(in);
    return out.error();
  }
  // The umask may have narrowed the mode the file was created with.
  int err = ::fchmod(*out, core::kModeFile) == 0 ? 0 : errno;
  if (err == 0) err = pump(in, *out);
  ::close(in);
  const char* doing = "copying to ";
  if (::close(*out) != 0 && err == 0) {
    err = errno;
    doing = "closing ";
  }
  if (err != 0) {
    // Nothing half-copied stays behind under the new name.
    ::unlink(to.c_str());
    return core::osError(doing + to, err);
  }
  return {};
}

}  // namespace tevako::localfs::internal
