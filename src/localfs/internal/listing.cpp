#include "localfs/internal/listing.h"

#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/files.h"

namespace tevako::localfs::internal {

core::Result<std::vector<DirEntry>> listDir(const std::string& absPath) {
  // readdir rather than std::filesystem: the entry's type comes with the
  // name on most file systems, and a tree of thousands of files should cost
  // little more than reading its folders.
  auto fail = [&](int err) { return core::osError("listing " + absPath, err); };
  DIR* d = ::opendir(absPath.c_str());
  if (!d) return fail(errno);
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(d);
    if (!ent) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return fail(err);
      break;
    }
    const char* name = ent->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    DirEntry e;
    e.name = name;
    unsigned char type = ent->d_type;
    if (type == DT_UNKNOWN) {
      // Some file systems do not say; ask without following a link.
      struct stat st {};
      if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
    }
    e.link = type == DT_LNK;
    e.dir = type == DT_DIR;
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

bool present(const std::string& absPath) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(absPath, ec);
  return st.type() != std::filesystem::file_type::not_found &&
         st.type() != std::filesystem::file_type::none;
}

}  // namespace tevako::localfs::internal
