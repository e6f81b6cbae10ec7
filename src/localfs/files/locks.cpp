#include "localfs/locks.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "advise/advise.h"
#include "core/files.h"
#include "core/path.h"
#include "core/text.h"
#include "localfs/errors.h"
#include "localfs/internal/at.h"
#include "localfs/internal/names.h"
#include "localfs/internal/pool.h"
#include "localfs/internal/row_db.h"
#include "localfs/paths.h"

namespace tevako::localfs {

namespace fs = std::filesystem;

namespace {

// Every stored value is cleaned again, so rows written in another spelling
// still match.
core::Result<LockSet> readLockRows(core::sqlite::Stmt& st) {
  LockSet locks;
  for (;;) {
    TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) break;
    locks.insert(slashClean(st.text(0)));
  }
  return locks;
}

core::Result<LockSet> readLocks(core::sqlite::Db& db) {
  TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare("SELECT resource FROM file_locks"));
  return readLockRows(st);
}

// The locks of a database that may not have the lock table: a new or empty
// "site.db" (one whose schema another thread is creating right now) has no
// locks, which is no reason to refuse a write.
core::Result<LockSet> readLocksIfAny(core::sqlite::Db& db) {
  TEVAKO_ASSIGN_OR_RETURN(
      auto probe,
      db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'file_locks'"));
  TEVAKO_ASSIGN_OR_RETURN(bool table, probe.step());
  if (!table) return LockSet{};
  return readLocks(db);
}

// The lock keys a path is guarded under: the site path it resolves to
// (links followed), and its own spelling's site path when that differs. The
// write that follows goes to the resolved file, so a lock on it must hold
// whatever the path was called; a lock on the spelling (a link's own name,
// or a row stored before keys were resolved) holds too.
std::vector<std::string> guardKeys(const SitePath& p) {
  std::vector<std::string> keys{p.rel()};
  if (p.spelled() != p.rel()) keys.push_back(p.spelled());
  return keys;
}

core::Status guardWith(const std::vector<std::string>& keys, const LockSet& locks, bool tree) {
  for (const std::string& key : keys) {
    if (lockCovers(locks, key)) return lockedError(key, false);
  }
  if (tree) {
    for (const std::string& key : keys) {
      for (const std::string& lock : locks) {
        // By whole segment: a lock on 网页x/a.html is not beneath 网页.
        if (core::path::isOrUnder(lock, key)) return lockedError(key, true);
      }
    }
  }
  return {};
}

}  // namespace

std::string slashClean(std::string_view path) {
  std::string p = core::path::clean(DecodeRel(core::text::trim(path)));
  if (core::path::startsWith(p, "/")) p.erase(0, 1);
  if (p == ".") p.clear();
  return p;
}

core::Result<std::string> lockKey(std::string_view path) {
  std::string key = slashClean(path);
  if (key.empty() || core::path::startsWith(key, "..")) return errOutside();
  return key;
}

bool lockCovers(const LockSet& locks, std::string_view key) {
  for (;;) {
    if (locks.count(std::string(key))) return true;
    size_t slash = key.rfind('/');
    if (slash == std::string_view::npos) return false;
    key = key.substr(0, slash);
  }
}

void applyLock(Node& node, const LockSet& locks) {
  std::string key = slashClean(node.Resource);
  node.Locked = locks.count(key) > 0;
  node.ReadOnly = lockCovers(locks, key);
}

core::Result<LockSet> Store::lockPaths() const {
  return internal::onSiteDB(*this, "reading the path locks", readLocks);
}

namespace internal {

core::Result<LockView> lockViewAt(const Store& s, const SitePath& p) {
  TEVAKO_ASSIGN_OR_RETURN(LockSet locks, s.lockPaths());
  return LockView{guardKeys(p), std::move(locks)};
}

core::Status guardIn(const LockSet& locks, const SitePath& p, bool tree) {
  return guardWith(guardKeys(p), locks, tree);
}

core::Status guardAt(const Store& s, const SitePath& p, bool tree) {
  TEVAKO_ASSIGN_OR_RETURN(LockView view, lockViewAt(s, p));
  return guardWith(view.keys, view.locks, tree);
}

core::Result<bool> readOnlyAt(const Store& s, const SitePath& p) {
  TEVAKO_ASSIGN_OR_RETURN(LockView view, lockViewAt(s, p));
  for (const std::string& key : view.keys) {
    if (lockCovers(view.locks, key)) return true;
  }
  return false;
}

}  // namespace internal

core::Status Store::GuardWrite(std::string_view rel) const {
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(rel));
  return internal::guardAt(*this, p, /*tree=*/false);
}

core::Status Store::GuardTree(std::string_view rel) const {
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(rel));
  return internal::guardAt(*this, p, /*tree=*/true);
}

core::Result<bool> Store::readOnly(std::string_view rel) const {
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(rel));
  return internal::readOnlyAt(*this, p);
}

core::Status Store::SetLock(std::string_view rel, bool on) const {
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(rel));
  // Stored as the path it resolves to: a lock taken through a link inside
  // the site locks the file or folder the link leads to, which every later
  // check resolves to as well.
  const std::string& key = p.rel();
  std::error_code ec;
  auto st = fs::status(p.abs(), ec);
  if (st.type() == fs::file_type::not_found) {
    // A stale lock must always be removable, so only locking needs the path.
    if (on) {
      return core::Error(advise::Text("没有这个文件或目录", "先确认资源树里的路径，对存在的文件或目录再上锁。"));
    }
  } else if (ec) {
    return core::statError(key, ec);
  }
  if (on) {
    return internal::onSiteDB(*this, "locking " + key, [&](core::sqlite::Db& db) {
      return db.run("INSERT INTO file_locks(resource) VALUES(?) ON CONFLICT(resource) DO NOTHING",
                    key);
    });
  }
  return internal::onSiteDB(*this, "unlocking " + key, [&](core::sqlite::Db& db) -> core::Status {
    // Rows count by their cleaned form, so a row written in another spelling
    // locks the same path; unlocking removes every row that cleans to the
    // key, or such a lock could never be taken off.
    std::vector<std::string> stored;
    {
      TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare("SELECT resource FROM file_locks"));
      for (;;) {
        TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
        if (!row) break;
        std::string value = st.text(0);
        const std::string cleaned = slashClean(value);
        if (value != key && (cleaned == key || cleaned == p.spelled())) {
          stored.push_back(std::move(value));
        }
      }
    }
    stored.push_back(key);
    for (const std::string& value : stored) {
      TEVAKO_RETURN_IF_ERROR(db.run("DELETE FROM file_locks WHERE resource = ?", value));
    }
    return {};
  });
}

core::Status RejectWriteAt(std::string_view siteFolder, std::string_view rel) {
  std::string_view trimmed = core::text::trim(siteFolder);
  if (trimmed.empty()) return {};
  const std::string folder = core::path::clean(trimmed);
  if (internal::loadDB(folder)) {
    Store s;
    s.Root = folder;
    return s.GuardWrite(rel);
  }
  // No open connection does not mean no locks: read the site's own database
  // when it has one, without adding it to the pool.
  std::error_code ec;
  const fs::path dbFile = fs::path(folder) / "site.db";
  if (!fs::exists(dbFile, ec)) {
    if (ec) return core::statError(dbFile.string(), ec);
    return {};
  }
  Store s;
  s.Root = folder;
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, s.site(rel));
  const std::vector<std::string> keys = guardKeys(p);
  core::sqlite::OpenOptions opts;
  opts.create = false;
  opts.wal = false;  // the journal mode is the database's own; this guard writes nothing
  auto db = core::sqlite::Db::open(dbFile, opts);
  if (!db.ok()) return internal::rowError(folder, "reading the path locks", db.error());
  auto locks = readLocksIfAny(*db);
  (void)db->close();
  if (!locks.ok()) return internal::rowError(folder, "reading the path locks", locks.error());
  return guardWith(keys, *locks, /*tree=*/false);
}

}  // namespace tevako::localfs
