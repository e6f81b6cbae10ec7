// Writing a whole file in place.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace tevako::ops::internal {

// Creates or truncates `path` with exactly mode 0644 and writes `data`.
// Not atomic and not synced: for archive files, which no reader looks at
// before their step's row exists. Errors name the path.
core::Status writePlain(const std::filesystem::path& path, std::string_view data);

}  // namespace tevako::ops::internal
