// Reading image files for a model request, only from where images may come
// from: the site (through the opener) and the program's own screenshot
// folders.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tevako::kernel::llm::internal {

// The folders the browser driver writes screenshots to: the run folder's
// "cache/browser" (when the run folder can be found), then this process's
// private "quarn-browser-cache" folder (core::privateTempDir).
std::vector<std::string> screenshotFolders();

// The regular file at `path` with links resolved, when that lies inside
// `folder` (also resolved); nullopt otherwise or when either is missing.
std::optional<std::string> resolvedInside(std::string_view folder, std::string_view path);

// At most `limit` bytes of the regular file at `path` (a longer file gives
// its first `limit` bytes). Fails for a folder, a device or a missing file.
core::Result<std::string> readRegularFile(const std::string& path, size_t limit);

}  // namespace tevako::kernel::llm::internal
