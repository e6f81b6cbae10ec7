// Copying one file's bytes into a new file.
#pragma once

#include <string>

#include "core/error.h"

namespace tevako::localfs::internal {

// Copies the regular file `from` to `to`, which must not exist yet: `to` is
// created exclusively with mode 0644. Anything but a regular file (a FIFO,
// a device, a socket, a folder) is refused with notAFile before `to` is
// made. When the copy or the close of `to` fails, `to` is removed and the
// error returned. Both files are closed on every path.
core::Status copyExclusive(const std::string& from, const std::string& to);

// The refusal of what is not a regular file: kErrInvalid, with a message
// naming the path.
core::Error notAFile(const std::string& path);

}  // namespace tevako::localfs::internal
