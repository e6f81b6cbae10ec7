// Writing page_index rows, for the single update and the scan at opening.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/sqlite.h"
#include "localfs/page_extract.h"

namespace tevako::localfs::internal {

// The statement that inserts or replaces one row. Prepare it once for many
// rows: preparing costs about as much as running it.
core::Result<core::sqlite::Stmt> prepareIndexUpsert(core::sqlite::Db& db);
// Writes the row of `resource` with its content hash and summary through
// the prepared upsert (left ready for the next row); updated_at becomes the
// database's current time.
core::Status upsertPageIndex(core::sqlite::Stmt& upsert, std::string_view resource, std::string_view hash,
                             const PageExtract& e);

}  // namespace tevako::localfs::internal
