#include "ops/internal/month_db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "ops/errors.h"
#include "ops/internal/tail_nano.h"

namespace tevako::ops::internal {

namespace fs = std::filesystem;
namespace sql = core::sqlite;

namespace {

constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS runs ("
    "run_id TEXT PRIMARY KEY,"
    "session_id TEXT NOT NULL DEFAULT '',"
    "work_id TEXT NOT NULL DEFAULT '',"
    "item_id TEXT NOT NULL DEFAULT '',"
    "started_ns INTEGER NOT NULL DEFAULT 0,"
    "status TEXT NOT NULL DEFAULT 'open',"
    "stall_written INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS steps ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "session_id TEXT NOT NULL DEFAULT '',"
    "run_id TEXT NOT NULL,"
    "work_id TEXT NOT NULL DEFAULT '',"
    "item_id TEXT NOT NULL DEFAULT '',"
    "step TEXT NOT NULL,"
    "kind TEXT NOT NULL DEFAULT '',"
    "fn TEXT NOT NULL DEFAULT '',"
    "resource TEXT NOT NULL DEFAULT '',"
    "action TEXT NOT NULL DEFAULT '',"
    "archive_dir TEXT NOT NULL DEFAULT '',"
    "blob_hash TEXT NOT NULL DEFAULT '',"
    "written_rel TEXT NOT NULL DEFAULT '',"
    "method TEXT NOT NULL DEFAULT '',"
    "path TEXT NOT NULL DEFAULT '',"
    "reversible INTEGER NOT NULL DEFAULT 1,"
    "covered INTEGER NOT NULL DEFAULT 0,"
    "uncovered TEXT NOT NULL DEFAULT '',"
    "from_path TEXT NOT NULL DEFAULT '',"
    "to_path TEXT NOT NULL DEFAULT '',"
    "created_at TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS works ("
    "work_id TEXT PRIMARY KEY,"
    "session_id TEXT NOT NULL DEFAULT '',"
    "status TEXT NOT NULL DEFAULT 'open',"
    "goal TEXT NOT NULL DEFAULT '',"
    "created_at TEXT NOT NULL DEFAULT '');";

constexpr std::string_view kMigration =
    "ALTER TABLE steps ADD COLUMN failed INTEGER NOT NULL DEFAULT 0";

// At most this many month connections stay open. A turn touches one or two
// months; the rest of the room is for the sites a process serves at once.
constexpr size_t kMaxCached = 16;

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

bool fileIdOf(const fs::path& path, FileId& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  out = {st.st_dev, st.st_ino};
  return true;
}

struct Cached {
  std::string path;
  FileId id;
  std::unique_ptr<MonthConn> conn;
  uint64_t lastUse = 0;
};

// A connection whose file was replaced meanwhile is closed like any other:
// SQLite notices the moved file and then neither checkpoints nor deletes
// the "-wal" and "-shm" files that now belong to the new database.
void closeCached(Cached& c) { c.conn->close(); }

class MonthCache {
 public:
  ~MonthCache() {
    for (Cached& c : entries_) closeCached(c);
  }

  core::Result<MonthConn*> get(std::string_view site, std::string_view month);
  void drop(const std::string& path);

 private:
  std::vector<Cached> entries_;  // guarded by ledgerMutex()
  uint64_t clock_ = 0;           // guarded by ledgerMutex()
};

core::Result<MonthConn*> MonthCache::get(std::string_view site, std::string_view month) {
  std::string path = monthDBPath(site, month).string();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->path != path) continue;
    FileId now;
    if (fileIdOf(it->path, now) && now == it->id) {
      it->lastUse = ++clock_;
      return it->conn.get();
    }
    closeCached(*it);
    entries_.erase(it);
    break;
  }
  TEVAKO_ASSIGN_OR_RETURN(sql::Db db, openMonth(site, month));
  Cached c{path, {}, std::make_unique<MonthConn>(std::move(db)), ++clock_};
  // When the file vanished between open and stat, the zero id never
  // matches, so the next call opens afresh.
  (void)fileIdOf(c.path, c.id);
  if (entries_.size() >= kMaxCached) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->lastUse < oldest->lastUse) oldest = it;
    }
    closeCached(*oldest);
    entries_.erase(oldest);
  }
  entries_.push_back(std::move(c));
  return entries_.back().conn.get();
}

void MonthCache::drop(const std::string& path) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->path == path) {
      closeCached(*it);
      entries_.erase(it);
      return;
    }
  }
}

MonthCache& cache() {
  static MonthCache c;
  return c;
}

// The error of adding a column that is there already: a plain SQL error
// whose text SQLite words "duplicate column name: …".
bool duplicateColumn(const core::Error& err) {
  const sql::SqlCode* code = err.as<sql::SqlCode>();
  return code && (code->code & 0xff) == SQLITE_ERROR &&
         err.message().starts_with("duplicate column name");
}

}  // namespace

core::Error ledgerError(const core::Error& err, std::string_view doing, std::string_view month) {
  if (!err.as<sql::SqlCode>()) return err;
  return err.wrap("ledger: " + std::string(doing) + " in ops/" + std::string(month) + ".db: ");
}

fs::path monthDBPath(std::string_view site, std::string_view month) {
  return fs::path(std::string(site)) / "ops" / (std::string(month) + ".db");
}

core::Result<sql::Db> openMonth(std::string_view site, std::string_view month) {
  if (core::text::trim(site).empty()) return core::Error(kErrNoSite);
  fs::path path = monthDBPath(site, month);
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(path.parent_path()));
  TEVAKO_ASSIGN_OR_RETURN(sql::Db db, sql::Db::open(path));
  TEVAKO_RETURN_IF_ERROR(db.exec(kSchema));
  // The column exists on every database made since it was added; the error
  // that says so is the normal outcome. Any other (a busy or full disk, a
  // damaged file) is returned, or every later statement would fail on the
  // missing column with a message that hides the cause.
  if (core::Status s = db.exec(kMigration); !s.ok() && !duplicateColumn(s.error())) {
    (void)db.close();
    return s.error().wrap("adding steps.failed: ");
  }
  return db;
}

core::Result<sql::Stmt*> MonthConn::statement(std::string_view sql) {
  auto it = stmts_.find(sql);
  if (it == stmts_.end()) {
    TEVAKO_ASSIGN_OR_RETURN(sql::Stmt st, db_.prepare(sql));
    it = stmts_.emplace(std::string(sql), std::move(st)).first;
  }
  TEVAKO_RETURN_IF_ERROR(it->second.reset());
  return &it->second;
}

void MonthConn::close() {
  stmts_.clear();
  (void)db_.close();
}

core::Result<MonthConn*> openMonthLocked(std::string_view site, std::string_view month) {
  return cache().get(site, month);
}

void discardMonthLocked(std::string_view site, std::string_view month) {
  cache().drop(monthDBPath(site, month).string());
}

core::Status ensureRun(MonthConn& db, std::string_view session, std::string_view run,
                       std::string_view work, std::string_view item) {
  int64_t started = tailNano(run).value_or(0);
  return db.run(
      "INSERT INTO runs(run_id, session_id, work_id, item_id, started_ns, status) "
      "VALUES(?, ?, ?, ?, ?, 'open') "
      "ON CONFLICT(run_id) DO UPDATE SET "
      "session_id = CASE WHEN excluded.session_id <> '' THEN excluded.session_id ELSE session_id END, "
      "work_id = CASE WHEN excluded.work_id <> '' THEN excluded.work_id ELSE work_id END, "
      "item_id = CASE WHEN excluded.item_id <> '' THEN excluded.item_id ELSE item_id END",
      run, session, work, item, started);
}

core::Status upsertWork(MonthConn& db, std::string_view session, std::string_view /*run*/,
                        std::string_view work, std::string_view /*item*/, std::string_view status,
                        std::string_view goal, const core::Clock& clock) {
  std::string_view st = status.empty() ? std::string_view("open") : status;
  return db.run(
      "INSERT INTO works(work_id, session_id, status, goal, created_at) VALUES(?, ?, ?, ?, ?) "
      "ON CONFLICT(work_id) DO UPDATE SET "
      "status = excluded.status, "
      "goal = CASE WHEN excluded.goal <> '' THEN excluded.goal ELSE goal END, "
      "session_id = CASE WHEN excluded.session_id <> '' THEN excluded.session_id ELSE session_id END",
      work, session, st, goal, core::formatRFC3339Local(clock.now()));
}

}  // namespace tevako::ops::internal
