#include "core/sqlite.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace tevako::core::sqlite {

namespace {

// Holds a connection's own (recursive) mutex. SQLite keeps the message of
// the last failed call per connection, so on a connection shared by several
// threads a call and the read of its message must happen in one hold, or
// another thread's call can put its own message in between.
class ConnLock {
 public:
  explicit ConnLock(sqlite3* db) : mu_(db ? sqlite3_db_mutex(db) : nullptr) {
    if (mu_) sqlite3_mutex_enter(mu_);
  }
  ~ConnLock() {
    if (mu_) sqlite3_mutex_leave(mu_);
  }
  ConnLock(const ConnLock&) = delete;
  ConnLock& operator=(const ConnLock&) = delete;

 private:
  sqlite3_mutex* mu_;
};

}  // namespace

Error sqlError(sqlite3* db, int code) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  int ext = db ? sqlite3_extended_errcode(db) : code;
  return Error::withPayload(std::string(msg ? msg : sqlite3_errstr(code)), SqlCode{ext});
}

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Db::~Db() {
  if (db_) sqlite3_close_v2(db_);
}

Result<Db> Db::open(const std::filesystem::path& path, const OpenOptions& opts) {
  int flags = SQLITE_OPEN_FULLMUTEX;
  flags |= SQLITE_OPEN_EXRESCODE;  // extended codes in SqlCode (SQLite opens its files O_CLOEXEC)
  if (opts.readOnly) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (opts.create) flags |= SQLITE_OPEN_CREATE;
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error err = raw ? sqlError(raw, rc) : sqlError(nullptr, rc);
    if (raw) sqlite3_close_v2(raw);
    return err.wrap("opening " + path.string() + ": ");
  }
  Db db(raw);
  sqlite3_busy_timeout(raw, opts.busyTimeoutMs);
  if (opts.wal && !opts.readOnly) {
    // Switching a new file to WAL needs an exclusive lock for a moment and
    // SQLite reports "database is locked" at once rather than waiting on the
    // busy handler, so two openers of a new file (threads or processes)
    // retry here within the busy timeout.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(opts.busyTimeoutMs);
    for (;;) {
      Status s = db.exec("PRAGMA journal_mode=WAL");
      if (s.ok()) break;
      const SqlCode* code = s.error().as<SqlCode>();
      bool busy = code && ((code->code & 0xff) == SQLITE_BUSY || (code->code & 0xff) == SQLITE_LOCKED);
      if (!busy || std::chrono::steady_clock::now() >= until) {
        return s.error().wrap("opening " + path.string() + ": ");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return db;
}

Status Db::exec(std::string_view sql) {
  char* msg = nullptr;
  std::string text(sql);
  ConnLock lock(db_);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string m = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return Error::withPayload(std::move(m), SqlCode{sqlite3_extended_errcode(db_)});
  }
  return {};
}

Result<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  ConnLock lock(db_);
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) return sqlError(db_, rc);
  return Stmt(st, db_);
}

int64_t Db::changes() const { return sqlite3_changes64(db_); }
int64_t Db::lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

Status Db::close() {
  if (!db_) return {};
  int rc = sqlite3_close_v2(db_);
  sqlite3* old = db_;
  db_ = nullptr;
  if (rc != SQLITE_OK) return sqlError(old, rc);
  return {};
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (st_) sqlite3_finalize(st_);
    st_ = std::exchange(o.st_, nullptr);
    db_ = o.db_;
  }
  return *this;
}

Stmt::~Stmt() {
  if (st_) sqlite3_finalize(st_);
}

namespace {

// Runs one call on `db` and, when it fails, takes its message in the same
// hold of the connection's mutex.
template <class F>
Status checked(sqlite3* db, F call) {
  ConnLock lock(db);
  int rc = call();
  if (rc == SQLITE_OK) return {};
  return sqlError(db, rc);
}

}  // namespace

// SQLite binds a null data pointer as NULL, and an empty std::string_view may
// have one; an empty text or blob must stay an empty value.
const char kEmpty[] = "";

Status Stmt::bind(int index, std::string_view text) {
  return checked(db_, [&] {
    return sqlite3_bind_text64(st_, index, text.data() ? text.data() : kEmpty, text.size(),
                               SQLITE_TRANSIENT, SQLITE_UTF8);
  });
}
Status Stmt::bind(int index, int64_t v) {
  return checked(db_, [&] { return sqlite3_bind_int64(st_, index, v); });
}
Status Stmt::bind(int index, double v) {
  return checked(db_, [&] { return sqlite3_bind_double(st_, index, v); });
}
Status Stmt::bind(int index, Blob b) {
  return checked(db_, [&] {
    return sqlite3_bind_blob64(st_, index, b.bytes.data() ? b.bytes.data() : kEmpty, b.bytes.size(),
                               SQLITE_TRANSIENT);
  });
}
Status Stmt::bind(int index, Null) {
  return checked(db_, [&] { return sqlite3_bind_null(st_, index); });
}

Result<bool> Stmt::step() {
  ConnLock lock(db_);
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlError(db_, rc);
}

Status Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r.ok()) return r.error();
    if (!*r) return {};
  }
}

Status Stmt::reset() {
  return checked(db_, [&] {
    sqlite3_clear_bindings(st_);
    return sqlite3_reset(st_);
  });
}

int Stmt::columnCount() const { return sqlite3_column_count(st_); }
bool Stmt::isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

std::string Stmt::text(int col) const {
  const unsigned char* p = sqlite3_column_text(st_, col);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(st_, col));
}

int64_t Stmt::int64(int col) const { return sqlite3_column_int64(st_, col); }
double Stmt::real(int col) const { return sqlite3_column_double(st_, col); }

std::string Stmt::blob(int col) const {
  const void* p = sqlite3_column_blob(st_, col);
  if (!p) return {};
  return std::string(static_cast<const char*>(p), sqlite3_column_bytes(st_, col));
}

Status transaction(Db& db, const std::function<Status()>& body) {
  TEVAKO_RETURN_IF_ERROR(db.exec("BEGIN IMMEDIATE"));
  Status s = body();
  if (!s.ok()) {
    (void)db.exec("ROLLBACK");
    return s;
  }
  Status c = db.exec("COMMIT");
  if (!c.ok()) (void)db.exec("ROLLBACK");
  return c;
}

}  // namespace tevako::core::sqlite
