// The steps of the store's operations that work on a path already read: each
// takes the SitePath that the public operation made at its entry and never
// reads a spelling again.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "localfs/page_meta.h"
#include "localfs/site_path.h"

namespace tevako::localfs {
struct Store;
struct VersionCommit;
}  // namespace tevako::localfs

namespace tevako::localfs::internal {

// The lock keys a path is checked under (its spelling and, when different,
// the site path it resolves to) with the lock set.
struct LockView {
  std::vector<std::string> keys;
  std::set<std::string> locks;
};

// The lock keys of `p` (its resolved site path, and its spelling's when
// that differs) with the lock set, read once.
core::Result<LockView> lockViewAt(const Store& s, const SitePath& p);
// The write guard of `p` (with `tree`, also refusing a lock beneath it);
// reads the lock table once.
core::Status guardAt(const Store& s, const SitePath& p, bool tree);
// The write guard of `p` against a lock set the caller read.
core::Status guardIn(const std::set<std::string>& locks, const SitePath& p, bool tree);
// Whether a lock covers `p`.
core::Result<bool> readOnlyAt(const Store& s, const SitePath& p);

// The meta record of the page `p`; errors as Store::readMeta.
core::Result<pageMeta> readMetaAt(const Store& s, const SitePath& p);
// Writes the meta record of the page `p` (its lock already checked by the
// caller), recorded in the ledger inside a run like any site file, and
// binds its uuid. Errors as Store::writeMeta, without the lock check.
// With `record` false nothing goes to the ledger (the restore tool's write).
core::Status writeMetaAt(const Store& s, const SitePath& p, const pageMeta& m, bool record = true);
// Sets the unpublished mark of a bound page outside the drafts, its lock
// already checked. Never fails.
void markUnpublishedAt(const Store& s, const SitePath& p, bool record = true);

// Records `content` as the next version of `p` unless the newest version
// holds it; without a history `base` (when given) counts as the newest
// content. The caller has checked the lock.
core::Result<VersionCommit> commitVersionAt(const Store& s, const SitePath& p,
                                            std::string_view content,
                                            const std::optional<std::string_view>& base);

// The write of `content` to `p` after the entry read the path: the lock
// guard, the markup check, the capture, the write (the old bytes read
// once), the unpublished mark, the page index and, inside a turn, the
// version.
core::Status writeAt(const Store& s, const SitePath& p, std::string_view content);

// The removal of `p` after its lock check: refuses a system folder, records
// the deletion (and that of its page meta), removes the file or folder, its
// index rows, its meta file and its bindings.
core::Status removeAt(const Store& s, const SitePath& p);

}  // namespace tevako::localfs::internal
