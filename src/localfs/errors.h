// The errors of the site store that callers test by identity or by type.
#pragma once

#include <string>
#include <string_view>

#include "core/confine.h"
#include "core/error.h"

namespace tevako::localfs {

// The one error of path confinement (core/confine.h). Every operation that
// takes a site path returns it unchanged; test with err.is(kErrOutside). It
// is the kind of core and the ledger itself, not a twin: a refusal raised
// while capturing or restoring a change and one raised by the store are the
// same error to every caller.
inline constexpr const core::ErrorKind& kErrOutside = core::kErrOutside;
inline core::Error errOutside() { return core::Error(kErrOutside); }

// A bad argument (an empty name, a ".." part, removing or moving what may
// not be): the store's own invalid-argument error, tested by identity.
inline constexpr core::ErrorKind kErrInvalid{"invalid argument"};
// A name that is taken: renaming onto an existing file or folder, or no free
// numbered name left in a folder.
inline constexpr core::ErrorKind kErrExist{"file already exists"};
// A row that is not there, such as a file version that was never recorded
// or has been deleted.
inline constexpr core::ErrorKind kErrNoRows{"no rows in result set"};

// A local page's identifier does not fit its files or database rows.
inline constexpr core::ErrorKind kErrMismatch{"本地页面标识对不上"};
// "本地页面标识对不上: " + what, of kind kErrMismatch.
core::Error errMismatch(std::string_view what);

// The refusal of a write under a locked path. Bulk work (pull sync, page
// alignment, downloads) finds it with err.as<LockedError>() and skips the
// item; tests may also use err.is(kErrLocked).
inline constexpr core::ErrorKind kErrLocked{"路径已上锁"};
struct LockedError {
  std::string rel;     // lock key of the path that was to be written
  bool child = false;  // refused because of a lock beneath the given folder
};
// The refusal for `rel`, worded as advice:
//   child false: 校验未过：「rel」已上锁，只能阅读，不能修改。调整：…
//   child true:  校验未过：「rel」里面有上锁的内容，只能阅读，不能修改。调整：…
core::Error lockedError(std::string rel, bool child);
// The payload of a lock refusal anywhere along the wrap chain, or null.
inline const LockedError* asLocked(const core::Error& err) { return err.as<LockedError>(); }

}  // namespace tevako::localfs
