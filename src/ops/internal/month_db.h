// The month databases <site>/ops/<YYYY-MM>.db: opening, schema, and the
// bookkeeping rows of runs and works.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "core/sqlite.h"

namespace tevako::ops::internal {

// <site>/ops/<month>.db.
std::filesystem::path monthDBPath(std::string_view site, std::string_view month);

// Opens a connection of its own to the month database, creating <site>/ops
// (0755) and the file as needed, with the three tables and the "failed"
// migration. Fails with kErrNoSite for a blank site folder, else with the
// folder or database error unchanged. The caller owns (and closes) the
// connection. For callers that do not take the ledger lock.
core::Result<core::sqlite::Db> openMonth(std::string_view site, std::string_view month);

// The same database through the process-wide cache of month connections,
// for callers that hold ledgerMutex(). The schema and migration run when a
// connection is really opened; a cached one is reused as long as the file
// at its path is still the one it opened (a pruned or replaced file is
// opened afresh). The pointer is borrowed and valid only while the caller
// keeps holding the lock. After a database error on it, call
// discardMonthLocked so the next call starts on a fresh connection.
core::Result<core::sqlite::Db*> openMonthLocked(std::string_view site, std::string_view month);
void discardMonthLocked(std::string_view site, std::string_view month);

// Files a run: inserts its row ('open', started_ns = tail time or 0); on a
// conflict replaces only session, work and item, each only with a non-empty
// value. Never touches the status. Errors of the statement are returned.
core::Status ensureRun(core::sqlite::Db& db, std::string_view session, std::string_view run,
                       std::string_view work, std::string_view item);

// Writes a work row: inserts (work, session, status or "open", goal, now); on
// a conflict sets the status, and the goal and session only when non-empty;
// created_at stays. The run and item are not stored. Errors are returned.
core::Status upsertWork(core::sqlite::Db& db, std::string_view session, std::string_view run,
                        std::string_view work, std::string_view item, std::string_view status,
                        std::string_view goal, const core::Clock& clock);

}  // namespace tevako::ops::internal
