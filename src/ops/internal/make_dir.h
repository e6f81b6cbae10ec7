// Making one new folder whose parent usually exists.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace tevako::ops::internal {

// Creates `path` with exactly mode 0755 when missing; an existing folder is
// fine, an existing non-folder an error. Tries the folder itself first and
// falls back to core::makeDirs (all missing parents) only when the parent
// is missing, so the common case costs one mkdir instead of one per
// component of the path.
core::Status makeDir(const std::filesystem::path& path);

}  // namespace tevako::ops::internal
