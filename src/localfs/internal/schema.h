// The schema of "site.db", its column migrations and the phrase seed.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/sqlite.h"

namespace tevako::localfs::internal {

// The CREATE TABLE IF NOT EXISTS statements of the site tables, in order.
extern const std::string_view kSchemaScript;

// Adds every column that later versions introduced (sixteen, in a fixed
// order) where it is missing, then creates and seeds the phrase lexicon.
// Stops at the first error.
core::Status ensureMigrations(core::sqlite::Db& db);

// Adds `column` with `declaration` to `table` unless a column of exactly that
// name exists. `table`, `column` and `declaration` are the program's own
// constants, never outside input.
core::Status ensureColumn(core::sqlite::Db& db, std::string_view table, std::string_view column,
                          std::string_view declaration);

// Creates the phrase lexicon when missing and inserts each seed phrase that
// has no row of the same kind, phrase and match type; existing rows stay as
// they are. The first failing insert is returned.
core::Status seedPhraseLexicon(core::sqlite::Db& db);

}  // namespace tevako::localfs::internal
