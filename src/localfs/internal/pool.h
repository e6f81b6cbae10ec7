// The process-wide pool of "site.db" connections, one per site folder as its
// Store's Root spells it, each counting the holds of open Stores.
//
// Which entry point to use:
//   rowConn(store)     every row operation of a Store: makes sure the pool has
//                      the folder's connection (opening it on first use) and
//                      returns it, leased to the calling thread (see DbPtr).
//                      Statements on it are single statements: the
//                      connection is shared by every thread of the site.
//   ownTransaction     a read-then-write (next number, then insert) or several
//                      writes that must land together: a connection of its
//                      own for one BEGIN IMMEDIATE … COMMIT.
//   (row operations reach these two through onSiteDB and inSiteTransaction
//   of row_db.h, which also word their errors)
//   loadDB             a check that must never open a database.
//   openHeld           opening a Store: the connection and the open's one hold.
//   release            Store::Close: gives that hold back, at most once.
// holdDB, mustDB and openEntry are the steps the others are built from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "core/sqlite.h"

namespace tevako::localfs {
struct Store;
}

namespace tevako::localfs::internal {

// Shared by the pool entry and any row operation while it runs; the last
// owner to let go closes the connection. A pointer that loadDB, mustDB or
// rowConn hand out is a lease: while any copy of it lives, the thread that
// took it is the connection's only user (other threads wait for it; the same
// thread may take it again). So a lease is kept on the thread that took it,
// for one operation's statements, and never while that thread waits for
// something that another thread's lease may be waiting for. In particular
// the body of an ownTransaction, which holds the database's write lock,
// takes no lease: a lease holder may be waiting for that write lock.
using DbPtr = std::shared_ptr<core::sqlite::Db>;

// One open's hold on a folder's pool entry: what Store::DB carries. Every
// copy of the Store shares it, so the hold is given back once whichever copy
// closes first; the others then hold nothing.
struct Hold {
  std::string folder;   // the pool key it was taken on
  uint64_t entry = 0;   // the pool entry it counts in (entries are numbered)
  bool released = false;  // guarded by the pool mutex
};
using HoldPtr = std::shared_ptr<Hold>;

// Adds one hold to the folder's entry; null when the pool has no entry.
HoldPtr holdDB(const std::string& siteFolder);
// The folder's connection, leased, without taking a hold; null when there
// is none.
DbPtr loadDB(const std::string& siteFolder);
// The folder's connection, opening the database first when the pool has
// none (an entry made so carries no hold and goes with the next Close of
// any Store of the folder). Fails with the open's error.
core::Result<DbPtr> mustDB(const std::string& siteFolder);
// Makes sure there is an entry, without a hold. Creates the folder, "site.db",
// the schema, the migrations and the phrase seed when there is none; on
// failure no entry is made and the next call tries again.
core::Status openEntry(const std::string& siteFolder);
// Makes sure there is an entry and takes one hold on it, as one step: a
// concurrent Close can never remove the entry in between.
core::Result<HoldPtr> openHeld(const std::string& siteFolder);
// Gives back `hold` (null for a Store that holds nothing) on the entry of
// `siteFolder` (the hold's own folder when there is a hold). A hold counts
// only once, however many copies of it are released, and a release that
// gives back no hold removes only an entry that has no holds at all. When
// the entry goes, the reception close hook runs (outside the pool mutex) and
// the connection is closed; the error is that close's.
core::Status release(const std::string& siteFolder, Hold* hold);
// Number of holds on the folder's entry; -1 when there is no entry. For tests.
int holdsForTesting(const std::string& siteFolder);
// The folder's connection itself, not leased (null when there is no entry),
// for tests that watch when it closes.
std::weak_ptr<core::sqlite::Db> connForTesting(const std::string& siteFolder);

// The connection of a row operation: openDB of the store, then mustDB of its
// Root (never its DB field).
core::Result<DbPtr> rowConn(const Store& store);

// Calls the reception close hook (see reception_hook.h) with the folder.
void closeReceptionDB(const std::string& siteFolder);

// A connection of its own on the folder's "site.db" for one transaction: the
// pooled connection is shared by every thread of the site, and a transaction
// begun on it would take in (and could roll back) other threads' statements.
// Runs `body` between BEGIN IMMEDIATE and COMMIT, rolling back on failure;
// BEGIN waits for other writers up to the busy timeout.
//
// kDurable commits wait until the disk has them. kRebuildable is for rows
// that are rebuilt from the site's files whenever they are missing (the
// page index): its commit returns before the disk has it, so a crash may
// lose the last commits but never leaves the database inconsistent.
enum class Commit { kDurable, kRebuildable };
core::Status ownTransaction(const std::string& siteFolder,
                            const std::function<core::Status(core::sqlite::Db&)>& body,
                            Commit commit = Commit::kDurable);

}  // namespace tevako::localfs::internal
