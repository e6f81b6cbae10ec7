#include "core/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tevako::core {

namespace fs = std::filesystem;

namespace {

Error errnoError(std::string_view doing, const fs::path& path, int err) {
  return osError(fmt::format("{} {}", doing, path.string()), err);
}

// Retries close-free syscalls interrupted by a signal.
template <class F>
auto retryEintr(F f) {
  for (;;) {
    auto r = f();
    if (r >= 0 || errno != EINTR) return r;
  }
}

// A name for the temporary file beside `path`. The process id and a counter
// keep concurrent writers of one file apart; O_EXCL guards against the rest.
fs::path tempName(const fs::path& path) {
  static std::atomic<uint64_t> counter{0};
  std::string suffix = fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
  std::string base = path.filename().string();
  // Stay within NAME_MAX (255 bytes) for long file names.
  if (base.size() + suffix.size() + 1 > 255) base = "tevako";
  return path.parent_path() / ("." + base + suffix);
}

}  // namespace

int writeAll(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = retryEintr([&] { return ::write(fd, p, left); });
    if (n < 0) return errno;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

namespace {

Status writeWhole(const fs::path& path, std::string_view data, unsigned mode, bool sync) {
  int fd = retryEintr([&] {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  });
  if (fd < 0) return errnoError("writing", path, errno);
  // open() applied the umask only to a new file; the mode is meant exactly.
  int err = ::fchmod(fd, static_cast<mode_t>(mode)) != 0 ? errno : writeAll(fd, data);
  if (err == 0 && sync && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) return errnoError("writing", path, err);
  return {};
}

}  // namespace

Status writeFile(const fs::path& path, std::string_view data, unsigned mode) {
  return writeWhole(path, data, mode, /*sync=*/false);
}

Status writeFileSynced(const fs::path& path, std::string_view data, unsigned mode) {
  return writeWhole(path, data, mode, /*sync=*/true);
}

Status syncDir(const fs::path& dir) {
  int fd = retryEintr([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return errnoError("syncing folder", dir, errno);
  int err = ::fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  if (err != 0) return errnoError("syncing folder", dir, err);
  return {};
}

Error osError(std::string_view what, int err) {
  std::string msg = fmt::format("{}: {}", what, std::strerror(err));
  if (err == ENOENT) return Error(kFileNotFound, std::move(msg));
  return Error(std::move(msg));
}

Error osError(std::string_view what, const std::error_code& ec) {
  std::string msg = fmt::format("{}: {}", what, ec.message());
  if (ec == std::errc::no_such_file_or_directory) return Error(kFileNotFound, std::move(msg));
  return Error(std::move(msg));
}

Error statError(std::string_view what, const std::error_code& ec) {
  return osError(fmt::format("looking at {}", what), ec);
}

Status writeFileAtomic(const fs::path& path, std::string_view data, unsigned mode) {
  if (path.filename().empty()) return Error(fmt::format("writing {}: not a file name", path.string()));
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    tmp = tempName(path);
    fd = retryEintr([&] {
      return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    });
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return errnoError("writing", path, errno);
  }

  auto fail = [&](int err) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return errnoError("writing", path, err);
  };

  // open() applied the umask; the caller's mode is meant exactly.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(errno);
  if (int err = writeAll(fd, data); err != 0) return fail(err);
  // The content must be on disk before the rename makes it visible, or a
  // crash could leave an empty file under the real name.
  if (::fsync(fd) != 0) return fail(errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0 && errno != EINTR) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);

  // Persist the rename itself; the new content is already in place, so a
  // failure here is not worth reporting.
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return okStatus();
}

bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Result<std::string> readFile(const fs::path& path) {
  // Opened without blocking and then checked through the descriptor: a
  // named pipe under a file's name would hold the open (and then the read)
  // until some writer came, and a swap after a check by name could not be
  // seen.
  int fd = retryEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) return errnoError("reading", path, errno);
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return errnoError("reading", path, err);
  }
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    ::close(fd);
    return Error(fmt::format("reading {}: not a regular file", path.string()));
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = retryEintr([&] { return ::read(fd, buf, sizeof buf); });
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return errnoError("reading", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status makeDirs(const fs::path& path, unsigned mode) {
  if (path.empty()) return Error("making folder: empty path");
  fs::path cur;
  for (const fs::path& part : path.lexically_normal()) {
    if (part.empty()) continue;  // the trailing "" of "a/b/"
    cur /= part;
    if (::mkdir(cur.c_str(), static_cast<mode_t>(mode)) == 0) {
      // mkdir() applied the umask; the caller's mode is meant exactly.
      if (::chmod(cur.c_str(), static_cast<mode_t>(mode)) != 0) {
        return errnoError("making folder", cur, errno);
      }
      continue;
    }
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(cur.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return Error(fmt::format("making folder {}: {} exists and is not a folder", path.string(),
                               cur.string()));
    }
    return errnoError("making folder", cur, err);
  }
  return okStatus();
}

Result<int> openCloexec(const fs::path& path, int flags, unsigned mode) {
  int fd = retryEintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode)); });
  if (fd < 0) return errnoError("opening", path, errno);
  return fd;
}

std::optional<long> tempFileOwner(std::string_view name) {
  if (!name.starts_with(".")) return std::nullopt;
  size_t at = name.rfind(".tmp-");
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view rest = name.substr(at + 5);
  size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
  auto digits = [](std::string_view d) {
    return !d.empty() && d.size() <= 18 &&
           std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string_view pid = rest.substr(0, dash);
  if (!digits(pid) || !digits(rest.substr(dash + 1))) return std::nullopt;
  return std::stol(std::string(pid));
}

int sweepStaleTemps(const fs::path& folder) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    std::error_code sec;
    const fs::file_status st = fs::symlink_status(p, sec);
    if (sec) continue;
    if (fs::is_directory(st)) {
      removed += sweepStaleTemps(p);
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    auto owner = tempFileOwner(p.filename().string());
    if (!owner || *owner <= 0) continue;
    // Only a process that no longer exists leaves a temporary for good; a
    // living one may be about to rename it into place.
    if (::kill(static_cast<pid_t>(*owner), 0) == 0 || errno != ESRCH) continue;
    if (fs::remove(p, sec)) ++removed;
  }
  return removed;
}

}  // namespace tevako::core
