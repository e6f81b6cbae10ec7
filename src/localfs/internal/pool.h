// The process-wide pool of "site.db" connections, one per site folder as its
// Store's Root spells it, each counting the holds of open Stores.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "core/sqlite.h"

namespace tevako::localfs {
struct Store;
}

namespace tevako::localfs::internal {

// Shared by the pool entry, every Store that holds it, and any row operation
// while it runs; the last owner to let go closes the connection.
using DbPtr = std::shared_ptr<core::sqlite::Db>;

// Adds one hold to the folder's entry and returns its connection; null when
// the pool has no entry.
DbPtr holdDB(const std::string& siteFolder);
// The folder's connection without taking a hold; null when there is none.
DbPtr loadDB(const std::string& siteFolder);
// The connection row operations use: the entry's, opening the database
// first when the pool has none (an entry made so carries no hold and goes
// with the next Close of any Store of the folder). Fails with the open's
// error.
core::Result<DbPtr> mustDB(const std::string& siteFolder);
// Makes sure there is an entry and takes one hold on it, as one step: a
// concurrent Close can never remove the entry in between.
core::Result<DbPtr> openAndHold(const std::string& siteFolder);
// Makes sure there is an entry, without a hold.
core::Status ensureEntry(const std::string& siteFolder);
// Number of holds on the folder's entry; -1 when there is no entry. For tests.
int holdsForTesting(const std::string& siteFolder);

// The connection of a row operation: openDB of the store, then mustDB of its
// Root (never its DB field).
core::Result<DbPtr> rowDB(const Store& store);

// Calls the reception close hook (see reception_hook.h) with the folder.
void closeReceptionDB(const std::string& siteFolder);

// A connection of its own on the folder's "site.db" for one transaction: the
// pooled connection is shared by every thread of the site, and a transaction
// begun on it would take in (and could roll back) other threads' statements.
// Runs `body` between BEGIN IMMEDIATE and COMMIT, rolling back on failure.
core::Status withTransaction(const std::string& siteFolder,
                             const std::function<core::Status(core::sqlite::Db&)>& body);

}  // namespace tevako::localfs::internal
