// The command-line chat mode: "-sim" followed by a text runs one chat turn
// without a window.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tevako::app {

// The chat text of the command line (the arguments after the program's
// name): at the first "-sim" that has an argument after it, that argument
// trimmed; none when it is blank (the search stops there) or when no such
// "-sim" exists. Other arguments are ignored.
std::optional<std::string> simText(const std::vector<std::string>& args);

}  // namespace tevako::app
