/*
 * Brings a site database to the table layout the store's row code expects. The script creates the
 * base tables, and a list of later columns is then checked against each table and filled in where
 * one is missing. The script has to run first, because a column can only be added to a table that
 * exists. Both parts can be repeated on a database that is already up to date, and no version
 * number is kept: the tables themselves show what is still to be done.
 */
#include <fmt/format.h>

#include "localfs/internal/schema.h"

namespace tevako::localfs::internal {

// IF NOT EXISTS leaves a table that is already there as it is, so a column added only here reaches
// new databases but not old ones; those need an entry in kMigrations too. memories.scope stands in
// both: a new database gets it here and the migration passes over it. CHECK (id = 1) on the
// primary key holds session_state to a single row.
const std::string_view kSchemaScript = R"sql(
CREATE TABLE IF NOT EXISTS page_links (
  uuid TEXT PRIMARY KEY,
  resource TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS file_versions (
  resource TEXT NOT NULL,
  version INTEGER NOT NULL,
  content TEXT NOT NULL,
  PRIMARY KEY (resource, version)
);
CREATE TABLE IF NOT EXISTS asset_links (
  kind TEXT NOT NULL,
  uuid TEXT NOT NULL,
  resource TEXT NOT NULL,
  PRIMARY KEY (kind, uuid)
);
CREATE TABLE IF NOT EXISTS chat_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  role TEXT NOT NULL,
  at TEXT NOT NULL,
  body TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS session_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  summary TEXT NOT NULL DEFAULT '',
  last_user TEXT NOT NULL DEFAULT '',
  last_reply TEXT NOT NULL DEFAULT '',
  last_agent TEXT NOT NULL DEFAULT '',
  pending_question TEXT NOT NULL DEFAULT '',
  guide_on INTEGER NOT NULL DEFAULT 0,
  checkpoint_id TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS session_checkpoint (
  id TEXT PRIMARY KEY,
  body BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS memories (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  trigger_text TEXT NOT NULL DEFAULT '',
  steps TEXT NOT NULL DEFAULT '',
  basis TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT '',
  vector BLOB,
  vec_model TEXT NOT NULL DEFAULT '',
  hits INTEGER NOT NULL DEFAULT 0,
  success INTEGER NOT NULL DEFAULT 0,
  used_at TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT '',
  stale INTEGER NOT NULL DEFAULT 0,
  scope TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS route_samples (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  text TEXT NOT NULL,
  agent TEXT NOT NULL,
  predicted TEXT NOT NULL DEFAULT '',
  score REAL NOT NULL DEFAULT 0,
  vector BLOB,
  vec_model TEXT NOT NULL DEFAULT '',
  state INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS time_jobs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  instruction TEXT NOT NULL,
  schedule_type TEXT NOT NULL,
  interval_min INTEGER NOT NULL DEFAULT 0,
  at_time TEXT NOT NULL DEFAULT '',
  weekdays TEXT NOT NULL DEFAULT '',
  month_day INTEGER NOT NULL DEFAULT 0,
  enabled INTEGER NOT NULL DEFAULT 1,
  next_run_at TEXT NOT NULL DEFAULT '',
  last_run_at TEXT NOT NULL DEFAULT '',
  last_result TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS file_locks (
  resource TEXT PRIMARY KEY
);
)sql";

namespace {

struct Migration {
  std::string_view table;
  // Compared byte for byte with the stored name, so it must keep the same letter case.
  std::string_view column;
  // SQLite adds a NOT NULL column only with a non-null default, which existing rows then read.
  std::string_view declaration;
};

// Columns added after their tables first shipped, in the order they came.
constexpr Migration kMigrations[] = {
    {"asset_links", "updated", "TEXT NOT NULL DEFAULT ''"},
    {"session_state", "interrupt_id", "TEXT NOT NULL DEFAULT ''"},
    {"session_state", "pending_experience", "TEXT NOT NULL DEFAULT ''"},
    {"session_state", "ask_calls", "TEXT NOT NULL DEFAULT ''"},
    {"session_state", "pending_plan", "TEXT NOT NULL DEFAULT ''"},
    {"session_state", "pending_work", "TEXT NOT NULL DEFAULT ''"},
    {"session_state", "constraints", "TEXT NOT NULL DEFAULT ''"},
    {"memories", "scope", "TEXT NOT NULL DEFAULT ''"},
    {"session_state", "topic_cut", "INTEGER NOT NULL DEFAULT 0"},
    {"session_state", "session_id", "TEXT NOT NULL DEFAULT ''"},
    {"session_state", "work_id", "TEXT NOT NULL DEFAULT ''"},
    {"session_state", "resume_work", "TEXT NOT NULL DEFAULT ''"},
    {"session_state", "resume_inject", "INTEGER NOT NULL DEFAULT 0"},
    {"time_jobs", "resume_work", "TEXT NOT NULL DEFAULT ''"},
    {"time_jobs", "resume_pending", "TEXT NOT NULL DEFAULT ''"},
    {"time_jobs", "close_hint", "TEXT NOT NULL DEFAULT ''"},
};

}  // namespace

// Table and column names cannot be bound as parameters, so all three texts go into the SQL
// unquoted and must be plain SQL fragments.
core::Status ensureColumn(core::sqlite::Db& db, std::string_view table, std::string_view column,
                          std::string_view declaration) {
  bool found = false;
  {
    TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare(fmt::format("PRAGMA table_info({})", table)));
    // One row comes back per column. A missing table gives no rows and no error here; it shows
    // only when the ALTER fails.
    for (;;) {
      TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
      if (!row) break;
      // cid, name, type, notnull, dflt_value, pk: only the name matters here.
      if (st.text(1) == column) found = true;
    }
  }
  if (found) return {};
  // For the last entry this runs ALTER TABLE time_jobs ADD COLUMN close_hint TEXT NOT NULL DEFAULT
  // ''.
  return db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, declaration));
}

core::Status ensureMigrations(core::sqlite::Db& db) {
  for (const Migration& m : kMigrations) {
    // The first failure ends the run before the seeding; a later run skips the columns it finds in
    // place.
    TEVAKO_RETURN_IF_ERROR(ensureColumn(db, m.table, m.column, m.declaration));
  }
  return seedPhraseLexicon(db);
}

}  // namespace tevako::localfs::internal
