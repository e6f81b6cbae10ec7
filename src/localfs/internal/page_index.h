// Writing page_index rows, for the single update and the scan at opening.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/sqlite.h"
#include "localfs/page_extract.h"

namespace tevako::localfs::internal {

// Inserts or replaces the row of `resource` with its content hash and
// summary; updated_at becomes the database's current time.
core::Status upsertPageIndex(core::sqlite::Db& db, std::string_view resource, std::string_view hash,
                             const PageExtract& e);

}  // namespace tevako::localfs::internal
