#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "localfs/internal/listing.h"

namespace tevako::localfs::internal {

namespace fs = std::filesystem;

core::Result<std::vector<DirEntry>> listDir(const std::string& absPath) {
  std::error_code ec;
  fs::directory_iterator it(absPath, ec);
  std::vector<DirEntry> out;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    DirEntry e;
    e.name = it->path().filename().string();
    // The entry's type comes with the listing on most file systems; asking
    // the entry (not the path) spares a status call per name, which is most
    // of what a tree of thousands of files costs.
    std::error_code sec;
    e.link = it->is_symlink(sec);
    e.dir = !e.link && it->is_directory(sec);
    out.push_back(std::move(e));
  }
  if (ec) {
    std::string msg = "listing " + absPath + ": " + ec.message();
    if (ec == std::errc::no_such_file_or_directory) return core::Error(core::kFileNotFound, msg);
    return core::Error(msg);
  }
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace tevako::localfs::internal
