/*
 * Lists one folder in name order and, on top of that, walks a whole tree depth first. The walk
 * lists a folder completely, then descends into subfolders and hands every other entry to the
 * visitor, which can end the walk by returning true or an error.
 */
#include "localfs/internal/listing.h"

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
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* ent = ::readdir(d);
    if (!ent) {
      // Saved first, because closedir may overwrite errno.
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
      // If this fails too, the type stays unknown and link, dir and regular are all false.
      if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISLNK(st.st_mode)   ? DT_LNK
               : S_ISDIR(st.st_mode) ? DT_DIR
               : S_ISREG(st.st_mode) ? DT_REG
                                     : DT_UNKNOWN;
      }
    }
    // A link to a folder counts as a link, not as dir, so the walk never descends through it and
    // cannot be caught in a link cycle.
    e.link = type == DT_LNK;
    e.dir = type == DT_DIR;
    e.regular = type == DT_REG;
    out.push_back(std::move(e));
  }
  // readdir promises no order; sorting by bytes makes listings and walks repeatable.
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

namespace {

// Returns true when the walk was ended by `visit`.
core::Result<bool> walkBelow(const std::string& absDir, const std::string& relDir, bool skipUnreadable,
                             const std::function<core::Result<bool>(const std::string&, const std::string&,
                                                                    const DirEntry&)>& visit) {
  auto entries = listDir(absDir);
  if (!entries.ok()) {
    // An unreadable folder counts as empty here, and its siblings are still walked.
    if (skipUnreadable) return false;
    return entries.error();
  }
  for (const DirEntry& e : *entries) {
    const std::string rel = relDir + "/" + e.name;
    const std::string path = absDir + "/" + e.name;
    // Folders themselves are never passed to visit, only what lies in them; links and special
    // files are passed.
    core::Result<bool> stop = e.dir ? walkBelow(path, rel, skipUnreadable, visit) : visit(rel, path, e);
    // Passes a stop or an error up through every level, so no further entry is visited.
    if (!stop.ok() || *stop) return stop;
  }
  return false;
}

}  // namespace

core::Status walkFiles(const std::string& absDir, const std::string& relDir, bool skipUnreadable,
                       const std::function<core::Result<bool>(const std::string& rel,
                                                              const std::string& absPath,
                                                              const DirEntry& entry)>& visit) {
  // A walk ended early by visit is a success as well; only errors reach the caller.
  auto stopped = walkBelow(absDir, relDir, skipUnreadable, visit);
  if (!stopped.ok()) return stopped.error();
  return {};
}

}  // namespace tevako::localfs::internal
