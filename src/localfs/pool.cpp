// The pool of site connections and the opening and closing of a Store's hold.
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "core/files.h"
#include "localfs/internal/pool.h"
#include "localfs/internal/schema.h"
#include "localfs/reception_hook.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace internal {

namespace {

struct SiteConn {
  DbPtr db;
  // Held by a thread for as long as it uses `db` (see lease). Recursive: an
  // operation may call another while it holds it.
  std::shared_ptr<std::recursive_mutex> use = std::make_shared<std::recursive_mutex>();
  int refs = 0;       // holds of open Stores; an entry made by mustDB starts at 0
  uint64_t number = 0;  // tells this entry from an earlier one of the folder
};

uint64_t gEntries = 0;  // guarded by gPoolMu: entries made so far

std::mutex gPoolMu;
// Guarded by gPoolMu. Never destroyed: threads may still close stores while
// the process exits.
std::map<std::string, SiteConn>& pool() {
  static auto* m = new std::map<std::string, SiteConn>();
  return *m;
}

std::mutex gGateMu;
// Guarded by gGateMu: one gate per folder being opened. Entries expire with
// their last user and are swept when a new gate is made.
std::map<std::string, std::weak_ptr<std::mutex>>& gates() {
  static auto* m = new std::map<std::string, std::weak_ptr<std::mutex>>();
  return *m;
}

// The gate that lets one thread at a time build a folder's connection.
// SQLite answers "database is locked" at once, without waiting, when two
// connections switch a new file to WAL together; and one builder means one
// schema. Lock order: a gate, then gPoolMu briefly; never the reverse.
std::shared_ptr<std::mutex> gateFor(const std::string& siteFolder) {
  std::lock_guard<std::mutex> lock(gGateMu);
  auto& slot = gates()[siteFolder];
  if (auto gate = slot.lock()) return gate;
  for (auto it = gates().begin(); it != gates().end();) {
    it = it->second.expired() && it->first != siteFolder ? gates().erase(it) : std::next(it);
  }
  auto gate = std::make_shared<std::mutex>();
  slot = gate;
  return gate;
}

std::mutex gHookMu;
// Guarded by gHookMu.
CloseReceptionFn& hook() {
  static auto* fn = new CloseReceptionFn();
  return *fn;
}

std::filesystem::path dbPath(const std::string& siteFolder) {
  return std::filesystem::path(siteFolder) / "site.db";
}

// Opens "site.db" by its plain path and builds the schema, the migrations
// and the phrase seed in one write transaction: two connections opening an
// old database at once then cannot both decide that a column is missing.
core::Result<DbPtr> buildConnection(const std::string& siteFolder) {
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(siteFolder));
  TEVAKO_ASSIGN_OR_RETURN(core::sqlite::Db db, core::sqlite::Db::open(dbPath(siteFolder)));
  core::Status st = core::sqlite::transaction(db, [&]() -> core::Status {
    TEVAKO_RETURN_IF_ERROR(db.exec(kSchemaScript));
    return ensureMigrations(db);
  });
  if (!st.ok()) {
    (void)db.close();
    return std::move(st).error();
  }
  return std::make_shared<core::sqlite::Db>(std::move(db));
}

// One more hold on `it`. The caller holds gPoolMu.
HoldPtr addHold(const std::string& siteFolder, SiteConn& entry) {
  ++entry.refs;
  auto hold = std::make_shared<Hold>();
  hold->folder = siteFolder;
  hold->entry = entry.number;
  return hold;
}

// Puts `conn` into the pool unless another thread was first (possible when
// the entry was made and removed again around the gate), in which case that
// entry wins and `conn` is closed. Takes a hold when `hold` is set.
HoldPtr insertOrShare(const std::string& siteFolder, DbPtr conn, bool hold) {
  HoldPtr result;
  {
    std::lock_guard<std::mutex> lock(gPoolMu);
    auto [it, inserted] = pool().try_emplace(siteFolder, SiteConn{.db = conn});
    if (inserted) {
      it->second.number = ++gEntries;
      conn.reset();
    }
    if (hold) result = addHold(siteFolder, it->second);
  }
  if (conn) (void)conn->close();
  return result;
}

// The folder's connection and its use lock, without taking the lock; null
// when there is no entry.
std::pair<DbPtr, std::shared_ptr<std::recursive_mutex>> entryConn(const std::string& siteFolder) {
  std::lock_guard<std::mutex> lock(gPoolMu);
  auto it = pool().find(siteFolder);
  if (it == pool().end()) return {};
  return {it->second.db, it->second.use};
}

// `db` for one thread's use: the returned pointer holds the connection's use
// lock until its last copy goes. While one thread steps a statement, the
// connection is inside a read transaction; a write that another thread
// started on it then would have to turn that stale read into a write, which
// SQLite refuses at once ("database is locked", without waiting) as soon as
// any other connection of the file has written since. One user at a time
// keeps each write the start of a transaction of its own, which waits for
// other writers as the busy timeout allows. The lock is taken outside
// gPoolMu (lock order: a use lock, then gPoolMu briefly; never the reverse).
DbPtr lease(DbPtr db, std::shared_ptr<std::recursive_mutex> use) {
  if (!db) return nullptr;
  struct Lease {
    DbPtr db;
    std::shared_ptr<std::recursive_mutex> use;
    std::unique_lock<std::recursive_mutex> held;  // goes first, while `use` lives
  };
  auto l = std::make_shared<Lease>(Lease{std::move(db), std::move(use), {}});
  l->held = std::unique_lock<std::recursive_mutex>(*l->use);
  return DbPtr(l, l->db.get());
}

}  // namespace

HoldPtr holdDB(const std::string& siteFolder) {
  std::lock_guard<std::mutex> lock(gPoolMu);
  auto it = pool().find(siteFolder);
  if (it == pool().end()) return nullptr;
  return addHold(siteFolder, it->second);
}

DbPtr loadDB(const std::string& siteFolder) {
  auto [db, use] = entryConn(siteFolder);
  return lease(std::move(db), std::move(use));
}

int holdsForTesting(const std::string& siteFolder) {
  std::lock_guard<std::mutex> lock(gPoolMu);
  auto it = pool().find(siteFolder);
  return it == pool().end() ? -1 : it->second.refs;
}

std::weak_ptr<core::sqlite::Db> connForTesting(const std::string& siteFolder) {
  return entryConn(siteFolder).first;
}

core::Status openEntry(const std::string& siteFolder) {
  if (entryConn(siteFolder).first) return {};
  auto gate = gateFor(siteFolder);
  std::lock_guard<std::mutex> building(*gate);
  if (entryConn(siteFolder).first) return {};  // built while this thread waited
  TEVAKO_ASSIGN_OR_RETURN(DbPtr conn, buildConnection(siteFolder));
  (void)insertOrShare(siteFolder, std::move(conn), /*hold=*/false);
  return {};
}

core::Result<HoldPtr> openHeld(const std::string& siteFolder) {
  if (HoldPtr held = holdDB(siteFolder)) return held;
  auto gate = gateFor(siteFolder);
  std::lock_guard<std::mutex> building(*gate);
  if (HoldPtr held = holdDB(siteFolder)) return held;  // built while this thread waited
  TEVAKO_ASSIGN_OR_RETURN(DbPtr conn, buildConnection(siteFolder));
  return insertOrShare(siteFolder, std::move(conn), /*hold=*/true);
}

core::Result<DbPtr> mustDB(const std::string& siteFolder) {
  // A concurrent last Close may remove an entry made without a hold right
  // after it was made; a few rounds settle that race.
  for (int round = 0; round < 3; ++round) {
    if (auto [db, use] = entryConn(siteFolder); db) return lease(std::move(db), std::move(use));
    TEVAKO_RETURN_IF_ERROR(openEntry(siteFolder));
  }
  if (auto [db, use] = entryConn(siteFolder); db) return lease(std::move(db), std::move(use));
  return core::Error("site.db of " + siteFolder + " was closed while opening");
}

core::Result<DbPtr> rowConn(const Store& store) {
  TEVAKO_RETURN_IF_ERROR(store.openDB());
  return mustDB(store.Root);
}

void closeReceptionDB(const std::string& siteFolder) {
  CloseReceptionFn fn;
  {
    std::lock_guard<std::mutex> lock(gHookMu);
    fn = hook();
  }
  if (fn) fn(siteFolder);
}

core::Status ownTransaction(const std::string& siteFolder,
                            const std::function<core::Status(core::sqlite::Db&)>& body, Commit commit) {
  core::sqlite::OpenOptions opts;
  opts.create = false;
  TEVAKO_ASSIGN_OR_RETURN(core::sqlite::Db db, core::sqlite::Db::open(dbPath(siteFolder), opts));
  // With the WAL journal, NORMAL skips the sync of each commit and stays
  // consistent across a crash.
  if (commit == Commit::kRebuildable) TEVAKO_RETURN_IF_ERROR(db.exec("PRAGMA synchronous=NORMAL"));
  core::Status st = core::sqlite::transaction(db, [&] { return body(db); });
  core::Status closed = db.close();
  if (!st.ok()) return st;
  return closed;
}

core::Status release(const std::string& siteFolder, Hold* hold) {
  const std::string& folder = hold ? hold->folder : siteFolder;
  DbPtr conn;
  {
    std::lock_guard<std::mutex> lock(gPoolMu);
    auto it = pool().find(folder);
    if (it == pool().end()) return {};
    // Only a hold that is still out and was taken on this very entry counts;
    // anything else would give back somebody else's hold.
    const bool counts = hold && !hold->released && hold->entry == it->second.number;
    if (hold) hold->released = true;
    if (counts) --it->second.refs;
    if (it->second.refs > 0) return {};
    conn = std::move(it->second.db);
    pool().erase(it);
  }
  // The reception pool has its own mutex; ours is released by now, so the
  // two are never held together.
  closeReceptionDB(folder);
  // Close at once when nobody else uses the connection; a statement still
  // running on another thread keeps it alive, and its end closes it.
  if (conn.use_count() == 1) return conn->close();
  return {};
}

}  // namespace internal

void setCloseReceptionDB(CloseReceptionFn fn) {
  std::lock_guard<std::mutex> lock(internal::gHookMu);
  internal::hook() = std::move(fn);
}

core::Status Store::openDB() const {
  if (DB) return {};
  return internal::openEntry(Root);
}

core::Status Store::Close() {
  internal::HoldPtr hold = std::move(DB);
  DB.reset();
  return internal::release(Root, hold.get());
}

}  // namespace tevako::localfs
