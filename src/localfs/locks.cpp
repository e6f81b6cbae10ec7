#include "localfs/locks.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "advise/advise.h"
#include "core/text.h"
#include "localfs/errors.h"
#include "core/files.h"
#include "core/path.h"
#include "localfs/internal/pool.h"
#include "localfs/paths.h"

namespace tevako::localfs {

namespace fs = std::filesystem;

namespace {

// Every stored value is cleaned again, so rows written in another spelling
// still match.
core::Result<LockSet> readLocks(core::sqlite::Db& db) {
  TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare("SELECT resource FROM file_locks"));
  LockSet locks;
  for (;;) {
    TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) break;
    locks.insert(slashClean(st.text(0)));
  }
  return locks;
}

core::Status guardWith(const std::string& key, const LockSet& locks, bool tree) {
  if (lockCovers(locks, key)) return lockedError(key, false);
  if (tree) {
    for (const std::string& lock : locks) {
      // By whole segment: a lock on 网页x/a.html is not beneath 网页.
      if (core::path::isOrUnder(lock, key)) return lockedError(key, true);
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
  TEVAKO_ASSIGN_OR_RETURN(internal::DbPtr db, internal::rowConn(*this));
  return readLocks(*db);
}

core::Result<std::pair<std::string, LockSet>> Store::lockView(std::string_view rel) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string key, lockKey(rel));
  TEVAKO_ASSIGN_OR_RETURN(LockSet locks, lockPaths());
  return std::make_pair(std::move(key), std::move(locks));
}

core::Status Store::GuardWrite(std::string_view rel) const {
  TEVAKO_ASSIGN_OR_RETURN(auto view, lockView(rel));
  return guardWith(view.first, view.second, /*tree=*/false);
}

core::Status Store::GuardTree(std::string_view rel) const {
  TEVAKO_ASSIGN_OR_RETURN(auto view, lockView(rel));
  return guardWith(view.first, view.second, /*tree=*/true);
}

core::Result<bool> Store::readOnly(std::string_view rel) const {
  TEVAKO_ASSIGN_OR_RETURN(auto view, lockView(rel));
  return lockCovers(view.second, view.first);
}

core::Status Store::SetLock(std::string_view rel, bool on) const {
  TEVAKO_ASSIGN_OR_RETURN(std::string key, lockKey(rel));
  TEVAKO_ASSIGN_OR_RETURN(std::string absPath, abs(key));
  std::error_code ec;
  auto st = fs::status(absPath, ec);
  if (st.type() == fs::file_type::not_found) {
    // A stale lock must always be removable, so only locking needs the path.
    if (on) {
      return core::Error(advise::Text("没有这个文件或目录", "先确认资源树里的路径，对存在的文件或目录再上锁。"));
    }
  } else if (ec) {
    return core::statError(key, ec);
  }
  TEVAKO_ASSIGN_OR_RETURN(internal::DbPtr db, internal::rowConn(*this));
  if (on) {
    return db->run("INSERT INTO file_locks(resource) VALUES(?) ON CONFLICT(resource) DO NOTHING", key);
  }
  // Rows count by their cleaned form, so a row written in another spelling
  // locks the same path; unlocking removes every row that cleans to the key,
  // or such a lock could never be taken off.
  std::vector<std::string> stored;
  {
    TEVAKO_ASSIGN_OR_RETURN(auto st, db->prepare("SELECT resource FROM file_locks"));
    for (;;) {
      TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
      if (!row) break;
      std::string value = st.text(0);
      if (value != key && slashClean(value) == key) stored.push_back(std::move(value));
    }
  }
  stored.push_back(key);
  for (const std::string& value : stored) {
    TEVAKO_RETURN_IF_ERROR(db->run("DELETE FROM file_locks WHERE resource = ?", value));
  }
  return {};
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
  TEVAKO_ASSIGN_OR_RETURN(std::string key, lockKey(rel));
  core::sqlite::OpenOptions opts;
  opts.create = false;
  TEVAKO_ASSIGN_OR_RETURN(core::sqlite::Db db, core::sqlite::Db::open(dbFile, opts));
  auto locks = readLocks(db);
  (void)db.close();
  if (!locks.ok()) return locks.error();
  return guardWith(key, *locks, /*tree=*/false);
}

}  // namespace tevako::localfs
