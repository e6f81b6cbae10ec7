// Where the program's screenshots lie, for the tools that take an image
// path from a model: such a path is read only when it lies inside the site
// or inside one of these folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tevako::kernel::llm {

// The regular file `path` names (absolute, or relative to the working
// folder), links resolved, when it lies inside one of the folders the
// browser driver writes screenshots to without a site: the run folder's
// "cache/browser" and this process's private screenshot folder. None
// otherwise, and for a missing file or a folder.
std::optional<std::string> ScreenshotFile(std::string_view path);

}  // namespace tevako::kernel::llm
