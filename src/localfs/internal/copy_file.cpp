#include "localfs/internal/copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"

namespace tevako::localfs::internal {

namespace {

// Every byte of `fd_in` into `fd_out`; the first failure's errno, else 0.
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

core::Status copyExclusive(const std::string& from, const std::string& to) {
  TEVAKO_ASSIGN_OR_RETURN(int in, core::openCloexec(from, O_RDONLY));
  auto out = core::openCloexec(to, O_WRONLY | O_CREAT | O_EXCL, core::kModeFile);
  if (!out.ok()) {
    ::close(in);
    return out.error();
  }
  // The umask may have narrowed the mode the file was created with.
  int err = ::fchmod(*out, core::kModeFile) == 0 ? 0 : errno;
  if (err == 0) err = pump(in, *out);
  ::close(in);
  if (err != 0) {
    ::close(*out);
    ::unlink(to.c_str());
    return core::osError("copying to " + to, err);
  }
  if (::close(*out) != 0) return core::osError("closing " + to, errno);
  return {};
}

}  // namespace tevako::localfs::internal
