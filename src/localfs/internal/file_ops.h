// Steps of the file operations that only the operations themselves take.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::localfs {
struct Store;
}

namespace tevako::localfs::internal {

// Hands the change at the site path `rel` to the ledger when `s` acts in a
// run (its RunID, else its TurnID, not blank); `action` is "" (a write of
// `content`), "mkdir", "delete" or "rename:" + the new path. Succeeds
// without recording outside a run; on failure the caller changes nothing.
core::Status captureLocal(const Store& s, std::string_view rel, std::string_view content,
                          std::string_view action);

// The folder step of MoveInto: renames the site folder `folder` into the
// site folder `target` (both in the site's own spelling) with its page meta
// and rows, and returns the new path. Not recorded in the ledger.
core::Result<std::string> moveDir(const Store& s, const std::string& folder,
                                  const std::string& target);

// Copies the site file (or, with `dir`, the folder) `from` to the new site
// path `to`, leaving hidden entries behind. Only regular files and folders
// are copied; the first failure stops the copy and leaves what was copied.
core::Status copyTree(const Store& s, const std::string& from, const std::string& to, bool dir);

}  // namespace tevako::localfs::internal
