// Whole-file writes and folder creation with explicit permissions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::core {

inline constexpr unsigned kModeFile = 0644;
inline constexpr unsigned kModeSecret = 0600;
inline constexpr unsigned kModeDir = 0755;

// Writes `data` to a temporary file in the same folder with `mode`, flushes it
// and renames it over `path`, so readers see the old or the new content, never
// a torn one. The folder must exist. On error `path` is unchanged and the
// temporary file is removed.
Status writeFileAtomic(const std::filesystem::path& path, std::string_view data,
                       unsigned mode = kModeFile);

// Reads a whole file. Errors carry errno's text and the path.
Result<std::string> readFile(const std::filesystem::path& path);

// Creates `path` and its missing parents with mode 0755 (existing folders are
// fine; an existing non-folder is an error).
Status makeDirs(const std::filesystem::path& path, unsigned mode = kModeDir);

// Opens with O_CLOEXEC; returns the descriptor or an error. The caller closes it.
Result<int> openCloexec(const std::filesystem::path& path, int flags, unsigned mode = kModeFile);

}  // namespace tevako::core
