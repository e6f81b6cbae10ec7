// Fixed sets of tool names that the guard's rules read.
#pragma once

#include <string_view>

namespace tevako::kernel::guard::internal {

// Tools whose results carry node numbers or line numbers of a file.
bool isLocatorReadTool(std::string_view name);
// Writes that can shift node numbers and line numbers.
bool isLocatorChangeTool(std::string_view name);
// The body argument of a write tool ("content" or "html"); "" for other tools.
std::string_view writeBodyArg(std::string_view name);
// Tools whose "path" names a file the agent has read (for filling a
// writefile call that lost its path).
bool isPathReadTool(std::string_view name);
// The publishing tools (compared trimmed and lower-cased).
bool isPublishTool(std::string_view name);

}  // namespace tevako::kernel::guard::internal
