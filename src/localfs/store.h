// The site store: the handle through which the program reads and changes one
// site's working folder and its database "site.db".
//
// A Store is a small value: copy it freely. Every successful open is matched
// by exactly one Close, which releases the open's hold on the site's pooled
// connection.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/sqlite.h"
#include "localfs/node.h"
#include "localfs/page_meta.h"

namespace tevako::localfs {

// The lock keys of a site, as read fresh from its database.
using LockSet = std::set<std::string>;

struct Store {
  std::string Root;  // path of the site folder, as the opener spelled it
  // The site's pooled "site.db" connection. Shared by the pool entry of this
  // folder and every Store opened on it; row operations never use this field
  // (they ask the pool), it only keeps the connection alive while held.
  std::shared_ptr<core::sqlite::Db> DB;
  std::string TurnID;     // chat turn acted for; empty outside a turn
  std::string SessionID;  // chat session tag
  std::string WorkID;     // work list tag
  std::string RunID;      // operation-ledger run tag
  std::string ItemID;     // work item tag

  // ---- Opening and closing -------------------------------------------------

  // Releases one hold on the folder's pooled connection and drops this
  // value's DB. When it was the last hold, the pool entry goes, the site's
  // reception database is closed (see reception_hook.h) and the connection
  // is closed; the error is that close's. A Store without Root, or whose
  // folder has no pool entry, closes without error.
  core::Status Close();

  // Creates the five system folders (0755) and runs the legacy moves. The
  // first failure is returned; folders made before it stay.
  core::Status ensure() const;
  // Moves every entry of folder `from` into folder `to` (both site-relative)
  // unless `to` already holds that name or the entry is locked, carries its
  // database rows along, and removes `from` once it is empty. A missing
  // `from` is no error. Not recorded in the ledger.
  core::Status liftDir(std::string_view from, std::string_view to) const;
  // Moves 文档/粘贴 into 草稿/粘贴 when it exists.
  core::Status liftPaste() const;

  // Makes sure the pool has a connection for Root, creating the folder,
  // "site.db", the schema, the migrations and the phrase seed when it has
  // none. Does nothing when DB is set or an entry exists. On failure no entry
  // is made and the next call tries again.
  core::Status openDB() const;

  // Refreshes the page index of the pages and drafts. Never fails an open.
  core::Status SyncPageIndex() const;

  // ---- Paths inside the site ----------------------------------------------

  // The absolute path of a site path (any spelling DecodeRel reads, or an
  // absolute path inside the site), with symbolic links resolved as far as
  // the path exists. Fails with kErrOutside for anything that is not inside
  // the site, including paths that lead out through a symbolic link.
  core::Result<std::string> abs(std::string_view path) const;
  core::Result<std::string> Abs(std::string_view path) const { return abs(path); }
  // abs succeeds and the file or folder exists.
  bool exists(std::string_view path) const;
  // For an image name that does not exist as given, the best file of that
  // base name in the site; else the decoded text. Never fails.
  std::string LocateImage(std::string_view text) const;
  // The one existing file a loosely named path means (missing folder part,
  // page title instead of file name, image by bare name, look-alike spaces);
  // the cleaned text when nothing or several qualify. Never fails.
  std::string Resolve(std::string_view text) const;
  // The first entry of `folder` (name order, hidden names skipped) whose
  // folded name is `baseName`, or a file whose page title is it (or its stem,
  // or it less ".html"); "" when none or when the folder cannot be listed.
  std::string matchDir(std::string_view folder, std::string_view baseName) const;
  // Appends to `noted` every file under `folder` (depth first, name order,
  // hidden names skipped) whose folded name equals the folded `baseName`.
  void collect(std::string_view folder, std::string_view baseName,
               std::vector<std::string>& noted) const;

  // ---- Resource-tree lookups ----------------------------------------------

  // "网页", "物料", "文档", then the other visible top folders and files in
  // name order, then "草稿" when it exists. Fails when the site folder
  // cannot be listed.
  core::Result<std::vector<std::string>> visibleTops() const;
  // The best visible file of the text's base name ("" when none): an image
  // under a "图片" folder, then under "物料", then "文档", then any other;
  // among equals the first met. Never fails.
  std::string FindByBase(std::string_view text) const;

  // ---- Page meta ------------------------------------------------------------

  // The meta record of the page `rel`. A missing meta file (kind
  // core::kFileNotFound), a path outside the site (kErrOutside) or bad JSON
  // is an error.
  core::Result<pageMeta> readMeta(std::string_view rel) const;

  // ---- Rows that follow resources -----------------------------------------

  // The resource bound to `uuid`, nullopt when none.
  core::Result<std::optional<std::string>> lookupPage(std::string_view uuid) const;
  // Binds `uuid` to `resource` with its title and URL path, replacing any
  // row of that uuid or that resource, in one transaction. Fails with
  // errMismatch("空标识") for an empty uuid or resource, and with
  // errMismatch(other + " 与 " + resource) when the uuid is bound to another
  // file that still exists; nothing changes then.
  core::Status bindPage(std::string_view uuid, std::string_view resource,
                        std::string_view title, std::string_view path) const;
  // Deletes the page and asset bindings of `resource` and everything under it.
  core::Status unbindResource(std::string_view resource) const;
  // Carries the versions, bindings and page-index rows of `from` (a file or
  // folder) to `to`, dropping rows `to` held before. All or nothing.
  core::Status follow(std::string_view from, std::string_view to) const;
  // Creates the legacy snapshot table and its indexes when missing.
  core::Status ensureSnapshotTable() const;
  // The earliest non-empty pre_content of a legacy snapshot of `resource`;
  // nullopt when there is none.
  core::Result<std::optional<std::string>> EarliestPreContent(std::string_view resource) const;
  // Creates the page-index table when missing (and adds its later columns).
  core::Status ensurePageIndexTable() const;

  // ---- Path locks -------------------------------------------------------------

  // Locks (on) or unlocks (off) a file or folder. Locking a missing path
  // fails with advice; unlocking one removes its stale row.
  core::Status SetLock(std::string_view rel, bool on) const;
  // Fails with lockedError(key, false) when the path or a folder above it is
  // locked; bad paths fail with kErrOutside, database errors come unchanged.
  core::Status GuardWrite(std::string_view rel) const;
  // GuardWrite, and fails with lockedError(key, true) when anything beneath
  // the path is locked (by whole path segment).
  core::Status GuardTree(std::string_view rel) const;
  // Whether the path is covered by a lock.
  core::Result<bool> readOnly(std::string_view rel) const;
  // The lock set, read fresh; every stored value re-cleaned.
  core::Result<LockSet> lockPaths() const;
  // lockKey of `rel` together with the lock set.
  core::Result<std::pair<std::string, LockSet>> lockView(std::string_view rel) const;
};

// Opens the store of the site at `origin` under the run folder's "sites",
// creating what is missing, and takes one hold on its connection. With
// `index` set the page index is refreshed (its result ignored). On failure
// the Store is empty and no hold was taken.
core::Result<Store> openOrigin(std::string_view origin, bool index);

// Opens the store of a known site folder (creating what is missing), takes
// one hold and refreshes the page index. On failure no hold was taken.
core::Result<Store> OpenDir(std::string_view siteFolder);

// The folder name of a site: its origin's host and port with " ", "/", ":"
// and "\" replaced by "_"; "local" when the origin has no host. The scheme
// and path do not count, so http and https origins share a folder.
std::string siteKey(std::string_view origin);

}  // namespace tevako::localfs
