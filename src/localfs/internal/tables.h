// Tables of "site.db" that are made on demand rather than by the schema.
#pragma once

#include "core/error.h"

namespace tevako::localfs {
struct Store;
}

namespace tevako::localfs::internal {

// Creates the legacy snapshot table and its two indexes when missing.
core::Status ensureSnapshotTable(const Store& s);
// Creates the page-index table when missing and adds its later columns.
core::Status ensurePageIndexTable(const Store& s);

}  // namespace tevako::localfs::internal
