// The script that gives the page its side of the shell (window.desk).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tevako::deskshell::internal {

// Name of the script-message handler the page posts to.
inline constexpr std::string_view kHandlerName = "desk";
// Name of the page function the shell calls with a batch of events.
inline constexpr std::string_view kEmitFunction = "__deskEmit";

// The page-side script for one bound object. Every message it posts
// carries `token`, which only the top document's copy of the script knows,
// so frames of other origins cannot reach the program.
std::string bridgeScript(std::string_view objectName, const std::vector<std::string>& methods,
                         std::string_view token);

// The script that delivers a batch of events: each entry is an event name
// and its payload as JSON text ("" for none).
std::string emitScript(const std::vector<std::pair<std::string, std::string>>& events);

}  // namespace tevako::deskshell::internal
