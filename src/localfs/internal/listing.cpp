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
    std::error_code sec;
    auto st = it->symlink_status(sec);
    e.link = st.type() == fs::file_type::symlink;
    e.dir = st.type() == fs::file_type::directory;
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
