/*
 * Finds the screenshot folders, checks that a path really lies in a given folder, and reads image
 * bytes up to a limit. resolvedInside returns the real path with links followed, which is the form
 * to hand to readRegularFile. No state is shared; failures come back as nullopt or an error.
 */
#include "kernel/llm/internal/image_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/path.h"
#include "core/tempdir.h"
#include "rundir/rundir.h"

namespace tevako::kernel::llm::internal {

namespace fs = std::filesystem;

std::vector<std::string> screenshotFolders() {
  std::vector<std::string> out;
  if (auto cache = rundir::Cache({"browser"}); cache.ok()) out.push_back(*cache);
  // The browser's fall-back folder is private to this process; asking the
  // same helper gives the same folder the screenshots went to.
  if (auto own = core::privateTempDir("quarn-browser-cache"); own.ok()) out.push_back(*own);
  return out;
}

std::optional<std::string> resolvedInside(std::string_view folder, std::string_view path) {
  std::error_code ec;
  fs::path realFolder = fs::canonical(fs::path(std::string(folder)), ec);
  if (ec) return std::nullopt;
  fs::path real = fs::canonical(fs::path(std::string(path)), ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  // Both sides are canonical, so a link inside the folder that points out of it is judged by its
  // target.
  auto rel = core::path::rel(realFolder.string(), real.string());
  if (!rel || *rel == "." || core::path::escapes(*rel)) return std::nullopt;
  return real.string();
}

core::Result<std::string> readRegularFile(const std::string& path, size_t limit) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; fstat below then refuses
  // it.
  TEVAKO_ASSIGN_OR_RETURN(int fd, core::openCloexec(path, O_RDONLY | O_NONBLOCK));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return core::osError("reading " + path, errno);
  if (!S_ISREG(st.st_mode)) return core::Error("reading " + path + ": not a regular file");
  std::string out;
  // A 4-byte file under a limit of 10 gives 4 bytes. If the file shrinks meanwhile, read returns 0
  // and the final resize drops the unfilled tail.
  out.resize(std::min<size_t>(limit, static_cast<size_t>(st.st_size)));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::osError("reading " + path, errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace tevako::kernel::llm::internal
