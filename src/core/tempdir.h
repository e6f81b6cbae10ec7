// Folders private to this process in the system's temporary folder.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::core {

// The folder of this process for `purpose` (a plain name: letters, digits,
// "-", "_" and "."). The first call for a purpose makes a fresh folder with
// mkdtemp in TMPDIR (or "/tmp" when TMPDIR is unset or empty), mode 0700,
// and inside it the folder named `purpose`, also 0700; it returns that
// inner folder, so the path ends with the purpose's own name but cannot be
// guessed or taken in advance by another user. Every later call in the
// process returns the same path, whatever happened to TMPDIR meanwhile.
// Thread-safe. Nothing is removed when the process ends.
//
// Errors: a purpose that is not a plain name, and a folder that cannot be
// made (the error names it); a failed first call is tried afresh next time.
Result<std::string> privateTempDir(std::string_view purpose);

}  // namespace tevako::core
