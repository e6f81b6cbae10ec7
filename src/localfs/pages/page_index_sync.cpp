// Refreshing the page index when a site is opened: every HTML page under
// 网页 and 草稿 is read and hashed, and only the changed ones are extracted.
//
// The stored hashes are read in one query rather than one per page, and the
// changed rows are written in a few transactions on a connection of their
// own rather than one commit each. A site is opened for nearly every small
// operation (a dialogue save, a path check), so a page whose file has not
// changed since this process last hashed it is not read again: its status
// (inode, size, modification and change times) stands in for its content.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/files.h"
#include "localfs/internal/names.h"
#include "localfs/internal/page_index.h"
#include "localfs/internal/pool.h"
#include "localfs/internal/tables.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace {

struct Changed {
  std::string resource;
  std::string hash;
  PageExtract extract;
};

// Rows are written this many at a time, so that a large site holds neither
// every summary in memory nor the write lock for the whole scan; a site of
// usual size commits once.
constexpr size_t kBatch = 1024;

// What this process last hashed of one page file.
struct Seen {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  std::string hash;

  bool same(const struct stat& st) const {
    return dev == st.st_dev && ino == st.st_ino && size == st.st_size &&
           mtime.tv_sec == st.st_mtim.tv_sec && mtime.tv_nsec == st.st_mtim.tv_nsec &&
           ctime.tv_sec == st.st_ctim.tv_sec && ctime.tv_nsec == st.st_ctim.tv_nsec;
  }
};

// Keyed by the absolute path of the top folder (网页 or 草稿), then by the
// page's site path; shared by every Store of the process.
using SeenFolder = std::unordered_map<std::string, Seen>;
std::mutex seenMu;
std::unordered_map<std::string, SeenFolder> seen;  // guarded by seenMu

// Whether this process hashed the file to `hash` when its status was `st`.
bool seenAs(const SeenFolder& folder, const std::string& rel, const struct stat& st,
            const std::string& hash) {
  std::lock_guard lock(seenMu);
  auto it = folder.find(rel);
  return it != folder.end() && it->second.same(st) && it->second.hash == hash;
}

void noteSeen(SeenFolder& folder, const std::string& rel, const struct stat& st, const std::string& hash) {
  std::lock_guard lock(seenMu);
  folder[rel] = Seen{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, hash};
}

SeenFolder& seenFolder(const std::string& absFolder) {
  std::lock_guard lock(seenMu);
  // References into an unordered_map stay valid as it grows.
  return seen[absFolder];
}

std::unordered_map<std::string, std::string> storedHashes(core::sqlite::Db& db) {
  std::unordered_map<std::string, std::string> out;
  auto st = db.prepare("SELECT resource, content_hash FROM page_index");
  if (!st.ok()) return out;
  for (;;) {
    auto row = st->step();
    if (!row.ok() || !*row) break;
    out.emplace(st->text(0), st->text(1));
  }
  return out;
}

void flush(const Store& s, std::vector<Changed>& batch) {
  if (batch.empty()) return;
  // Failures are ignored like every other failure of the scan, and rows lost
  // to a crash alike: the next opening finds their pages changed again.
  (void)internal::ownTransaction(
      s.Root,
      [&](core::sqlite::Db& db) -> core::Status {
        TEVAKO_ASSIGN_OR_RETURN(auto upsert, internal::prepareIndexUpsert(db));
        for (const Changed& c : batch) {
          TEVAKO_RETURN_IF_ERROR(internal::upsertPageIndex(upsert, c.resource, c.hash, c.extract));
        }
        return {};
      },
      internal::Commit::kRebuildable);
  batch.clear();
}

// One scan of a top folder. Folders are opened relative to their parent and
// files are looked at relative to their folder, so no absolute path is
// looked up again for each page; the order of the visit does not matter to
// the index, so folders are not sorted.
struct Scan {
  const Store& store;
  const std::unordered_map<std::string, std::string>& stored;
  SeenFolder& seen;
  std::vector<Changed>& batch;
  std::string rel;  // the site path of the folder being read, then of the entry

  void folder(int dirFd, const std::string& absDir) {
    DIR* d = ::fdopendir(dirFd);
    if (!d) {
      ::close(dirFd);
      return;  // an unreadable folder is passed over
    }
    for (;;) {
      const dirent* ent = ::readdir(d);
      if (!ent) break;
      const char* name = ent->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      unsigned char type = ent->d_type;
      struct stat st {};
      bool statted = false;
      if (type == DT_UNKNOWN) {
        // Some file systems do not say; ask without following a link.
        if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        statted = type == DT_REG;
      }
      const size_t mark = rel.size();
      rel += '/';
      rel += name;
      if (type == DT_DIR) {
        // Only a real folder is entered: a link could lead out of the site.
        int sub = ::openat(::dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) folder(sub, absDir + "/" + name);
      } else if (type == DT_REG && internal::htmlPage(rel)) {
        // Only regular files: a link could lead out of the site, and a pipe
        // would never end.
        page(::dirfd(d), absDir, name, st, statted);
      }
      rel.resize(mark);
    }
    ::closedir(d);
  }

  void page(int dirFd, const std::string& absDir, const char* name, struct stat& st, bool statted) {
    auto it = stored.find(rel);
    // The status is taken before the read: a change during the read
    // changes it again, so the next scan reads the file anew.
    if (!statted) statted = ::fstatat(dirFd, name, &st, 0) == 0;
    if (statted && it != stored.end() && !it->second.empty() && seenAs(seen, rel, st, it->second)) return;
    auto content = core::readFile(absDir + "/" + name);
    if (!content.ok()) return;
    std::string hash = ComputeContentHash(*content);
    if (statted) noteSeen(seen, rel, st, hash);
    if (it != stored.end() && it->second == hash) return;
    batch.push_back({rel, std::move(hash), ExtractPageMeta(*content)});
    if (batch.size() >= kBatch) flush(store, batch);
  }
};

}  // namespace

core::Status Store::SyncPageIndex() const {
  TEVAKO_RETURN_IF_ERROR(internal::ensurePageIndexTable(*this));
  std::unordered_map<std::string, std::string> stored;
  {
    // Leased for the one query only: the walk reads files and commits on a
    // connection of its own, and other threads use the site meanwhile.
    TEVAKO_ASSIGN_OR_RETURN(internal::DbPtr db, internal::rowConn(*this));
    stored = storedHashes(*db);
  }
  std::vector<Changed> batch;
  for (const char* top : {"网页", "草稿"}) {
    auto folder = abs(top);
    if (!folder.ok()) continue;
    int fd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    Scan scan{*this, stored, seenFolder(*folder), batch, top};
    scan.folder(fd, *folder);
  }
  flush(*this, batch);
  return {};
}

}  // namespace tevako::localfs
