// Refreshing the page index when a site is opened: every HTML page under
// 网页 and 草稿 is read and hashed, and only the changed ones are extracted.
//
// The stored hashes are read in one query rather than one per page, and the
// changed rows are written in a few transactions on a connection of their
// own rather than one commit each. A site is opened for nearly every small
// operation (a dialogue save, a path check), so a page whose file has not
// changed since this process last hashed it is not read again: its status
// (inode, size, modification and change times) stands in for its content.
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/files.h"
#include "localfs/internal/listing.h"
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

// Keyed by absolute path; shared by every Store of the process.
std::mutex seenMu;
std::unordered_map<std::string, Seen> seen;  // guarded by seenMu

// The hash this process took of the file when its status was `st`, or "".
std::string seenHash(const std::string& absPath, const struct stat& st) {
  std::lock_guard lock(seenMu);
  auto it = seen.find(absPath);
  return it != seen.end() && it->second.same(st) ? it->second.hash : std::string();
}

void noteSeen(const std::string& absPath, const struct stat& st, const std::string& hash) {
  std::lock_guard lock(seenMu);
  seen[absPath] = Seen{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, hash};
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
    // Only regular files: a link could lead out of the site, and a pipe
    // would never end.
    (void)internal::walkFiles(
        *folder, top, /*skipUnreadable=*/true,
        [&](const std::string& rel, const std::string& absPath,
            const internal::DirEntry& e) -> core::Result<bool> {
          if (!e.regular || !internal::htmlPage(rel)) return false;
          auto it = stored.find(rel);
          // The status is taken before the read: a change during the read
          // changes it again, so the next scan reads the file anew.
          struct stat st {};
          bool statted = ::stat(absPath.c_str(), &st) == 0;
          if (statted && it != stored.end() && !it->second.empty() &&
              seenHash(absPath, st) == it->second) {
            return false;
          }
          auto content = core::readFile(absPath);
          if (!content.ok()) return false;
          std::string hash = ComputeContentHash(*content);
          if (statted) noteSeen(absPath, st, hash);
          if (it != stored.end() && it->second == hash) return false;
          batch.push_back({rel, std::move(hash), ExtractPageMeta(*content)});
          if (batch.size() >= kBatch) flush(*this, batch);
          return false;
        });
  }
  flush(*this, batch);
  return {};
}

}  // namespace tevako::localfs
