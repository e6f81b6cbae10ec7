#include "ops/internal/make_dir.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/files.h"

namespace tevako::ops::internal {

core::Status makeDir(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), core::kModeDir) == 0) {
    // mkdir() applied the umask; the mode is meant exactly.
    if (::chmod(path.c_str(), core::kModeDir) != 0) {
      return core::osError("making folder " + path.string(), errno);
    }
    return core::okStatus();
  }
  int err = errno;
  if (err == EEXIST) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return core::okStatus();
  }
  // Missing parents, or a non-folder in the way: makeDirs makes the former
  // and words the error for the latter.
  return core::makeDirs(path);
}

}  // namespace tevako::ops::internal
