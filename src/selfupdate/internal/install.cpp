/*
 * Swaps a set of staged files into the run folder in two phases. The first copies everything to
 * ".new" files beside their places, so the slow work that may run out of space is over before an
 * installed file moves. The second uses renames alone: old file into the backup folder, new file
 * into its place. The list of names backed up so far drives the roll-back, so its order of updates
 * matters.
 */
#include "selfupdate/internal/install.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/path.h"
#include "selfupdate/internal/package.h"

namespace tevako::selfupdate::internal {

namespace fs = std::filesystem;

namespace {

core::Result<std::vector<std::string>> stagedNames(const std::string& staging) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(staging, ec);
  if (ec) return core::osError(fmt::format("listing {}", staging), ec);
  // A failed increment makes the iterator equal to `end`, so the loop stops by itself; the check
  // of `ec` after it tells a failure from a finished listing. The kind test has its own error
  // variable so that it cannot overwrite `ec`.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    std::error_code kindErr;
    if (!it->is_directory(kindErr)) names.push_back(it->path().filename());
  }
  if (ec) return core::osError(fmt::format("listing {}", staging), ec);
  std::sort(names.begin(), names.end());
  return names;
}

core::Status moveFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return core::osError(fmt::format("moving {} to {}", from, to), errno);
  }
  return core::okStatus();
}

// A non-folder is at `path` (a link is looked at itself).
bool fileAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

core::Status installStaged(const std::string& runDir, const std::string& staging, const std::string& oldVersion,
                           const std::string& exeName) {
  TEVAKO_ASSIGN_OR_RETURN(std::vector<std::string> names, stagedNames(staging));
  auto place = [&](const std::string& name) { return core::path::join(runDir, name); };
  auto fresh = [&](const std::string& name) { return place(name) + ".new"; };
  auto removeFresh = [&] {
    for (const std::string& name : names) ::unlink(fresh(name).c_str());
  };

  for (size_t i = 0; i < names.size(); ++i) {
    if (auto copied = copyFile(core::path::join(staging, names[i]), fresh(names[i])); !copied.ok()) {
      // `j <= i` includes the copy that just failed, since copyFile may have created its target
      // before the error: a failure at index 2 removes the ".new" files 0, 1 and 2.
      for (size_t j = 0; j <= i; ++j) ::unlink(fresh(names[j]).c_str());
      return copied;
    }
  }

  const std::string backup = core::path::join(core::path::join(runDir, "backup"), oldVersion);
  std::error_code ec;
  // remove_all reports no error for a missing folder. Clearing an earlier backup of the same
  // version keeps its files out of what a roll-back or a later reader finds here.
  fs::remove_all(backup, ec);
  core::Status made = ec ? core::Status(core::osError(fmt::format("removing {}", backup), ec)) : core::makeDirs(backup);
  if (!made.ok()) {
    removeFresh();
    return made.error().wrap("创建旧版备份目录失败: ");
  }

  std::vector<std::string> backedUp;
  // Undoes a half-done install: the replaced files go back over whatever
  // was moved in, and nothing of the attempt is left but new files whose
  // names had no old copy.
  auto restore = [&] {
    for (const std::string& name : backedUp) (void)moveFile(core::path::join(backup, name), place(name));
    removeFresh();
    std::error_code ignored;
    fs::remove_all(backup, ignored);
  };

  for (const std::string& name : names) {
    if (fileAt(place(name))) {
      if (auto moved = moveFile(place(name), core::path::join(backup, name)); !moved.ok()) {
        restore();
        return moved.error().wrap(fmt::format("备份 {} 到 {} 失败: ", name, backup));
      }
      // A name is recorded only after its move succeeded, and before the new file moves in, so a
      // failure of that next move puts this old file back too.
      backedUp.push_back(name);
    }
    if (auto moved = moveFile(fresh(name), place(name)); !moved.ok()) {
      restore();
      return moved.error().wrap(fmt::format("替换 {} 失败: ", name));
    }
    if (name == exeName) (void)::chmod(place(name).c_str(), 0755);
  }
  return core::okStatus();
}

}  // namespace tevako::selfupdate::internal
