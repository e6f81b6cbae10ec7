// Path locks: the lock key of a path, coverage by locked folders, the tree
// marks, and the write guard for callers that hold only a site folder.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "localfs/node.h"
#include "localfs/store.h"

namespace tevako::localfs {

// The canonical form of a path for the lock table: trimmed, decoded as a
// site path (DecodeRel), cleaned, one leading "/" dropped, "." made "".
std::string slashClean(std::string_view path);
// slashClean, refusing with kErrOutside an empty key or one beginning with
// "..", which includes top-level names such as "..x".
core::Result<std::string> lockKey(std::string_view path);
// True when `key` or one of its folders (cut at each "/") is in `locks`.
bool lockCovers(const LockSet& locks, std::string_view key);
// Sets node.Locked (its own path is locked) and node.ReadOnly (it or a folder
// above it is locked) from its Resource.
void applyLock(Node& node, const LockSet& locks);

// The write guard for a caller with a site folder and a relative path but no
// Store. Allows when the folder is blank or the site has no "site.db";
// otherwise reads the site's locks (through the pooled connection when one
// is open, else through a short-lived connection of its own) and answers as
// Store::GuardWrite. Never creates a database.
core::Status RejectWriteAt(std::string_view siteFolder, std::string_view rel);

}  // namespace tevako::localfs
