// Copying one file's bytes into a new file.
#pragma once

#include <string>

#include "core/error.h"

namespace tevako::localfs::internal {

// Copies the file `from` to `to`, which must not exist yet: `to` is created
// exclusively with mode 0644. When the copy fails after `to` was created,
// `to` is removed and the error returned; a failure to close `to` is
// returned too. Both files are closed on every path.
core::Status copyExclusive(const std::string& from, const std::string& to);

}  // namespace tevako::localfs::internal
