// The month databases <site>/ops/<YYYY-MM>.db: opening, schema, and the
// bookkeeping rows of runs and works.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "core/sqlite.h"

namespace tevako::ops::internal {

// <site>/ops/<month>.db.
std::filesystem::path monthDBPath(std::string_view site, std::string_view month);

// A database error of the ledger, saying what was being done and in which
// file: "ledger: " + doing + " in ops/<month>.db: " + the cause, e.g.
// "ledger: record step in ops/2026-12.db: database is locked". Kind and
// payload stay reachable through the wrap. Errors that did not come from
// the database (a file error, a missing run tag) are returned as they are.
core::Error ledgerError(const core::Error& err, std::string_view doing, std::string_view month);

// Opens a connection of its own to the month database, creating <site>/ops
// (0755) and the file as needed, with the three tables and the "failed"
// migration (whose "duplicate column" error, the usual outcome, is the only
// one ignored). Fails with kErrNoSite for a blank site folder, else with the
// folder or database error unchanged. The caller owns (and closes) the
// connection. For callers that do not take the ledger lock.
core::Result<core::sqlite::Db> openMonth(std::string_view site, std::string_view month);

// A cached connection to one month database with the statements prepared
// on it. Used only by holders of ledgerMutex().
class MonthConn {
 public:
  explicit MonthConn(core::sqlite::Db db) : db_(std::move(db)) {}
  MonthConn(const MonthConn&) = delete;
  MonthConn& operator=(const MonthConn&) = delete;

  core::sqlite::Db& db() { return db_; }

  // The statement for `sql`, prepared on first use and kept with the
  // connection; reset and unbound. The pointer is valid while the caller
  // holds the lock; reset it after stepping so no read stays open.
  core::Result<core::sqlite::Stmt*> statement(std::string_view sql);

  // Runs `sql` (a statement without rows) with `args` bound in order.
  template <class... Args>
  core::Status run(std::string_view sql, const Args&... args) {
    TEVAKO_ASSIGN_OR_RETURN(core::sqlite::Stmt * st, statement(sql));
    core::Status s = st->bindAll(args...);
    if (s.ok()) s = st->run();
    (void)st->reset();
    return s;
  }

  // Finalises the statements, then closes the connection.
  void close();

 private:
  core::sqlite::Db db_;
  // Guarded by ledgerMutex(), like the whole connection; destroyed before db_.
  std::map<std::string, core::sqlite::Stmt, std::less<>> stmts_;
};

// The month database through the process-wide cache of month connections,
// for callers that hold ledgerMutex(). The schema and migration run when a
// connection is really opened; a cached one is reused as long as the file
// at its path is still the one it opened (a pruned or replaced file is
// opened afresh). The pointer is borrowed and valid only while the caller
// keeps holding the lock. After a database error on it, call
// discardMonthLocked so the next call starts on a fresh connection.
core::Result<MonthConn*> openMonthLocked(std::string_view site, std::string_view month);
void discardMonthLocked(std::string_view site, std::string_view month);

// Files a run: inserts its row ('open', started_ns = tail time or 0); on a
// conflict replaces only session, work and item, each only with a non-empty
// value. Never touches the status. Errors of the statement are returned.
core::Status ensureRun(MonthConn& db, std::string_view session, std::string_view run,
                       std::string_view work, std::string_view item);

// Writes a work row: inserts (work, session, status or "open", goal, now); on
// a conflict sets the status, and the goal and session only when non-empty;
// created_at stays. The run and item are not stored. Errors are returned.
core::Status upsertWork(MonthConn& db, std::string_view session, std::string_view run,
                        std::string_view work, std::string_view item, std::string_view status,
                        std::string_view goal, const core::Clock& clock);

}  // namespace tevako::ops::internal
