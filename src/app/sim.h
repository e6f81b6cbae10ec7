// The command-line chat mode: "-sim" followed by a text runs one chat turn
// without a window.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/app.h"

namespace tevako::app {

// The chat text of the command line (the arguments after the program's
// name): at the first "-sim" that has an argument after it, that argument
// trimmed; none when it is blank (the search stops there) or when no such
// "-sim" exists. Other arguments are ignored.
std::optional<std::string> simText(const std::vector<std::string>& args);

// Runs one chat turn for `text` on an App without a shell and with none of
// the start-up steps, and answers the process's exit status. The session
// state is read first (seams.loadSession, else session::Load); a failure
// is "读取会话失败: <error>" on `err` and 1, before any model is asked.
// Then SendChat: its error text on `err` and 1; a turn that needs a login
// "需要登录" and 1; an answer without a usable model "没有可用模型" (then the
// hint when it says more than that the route is off) and 1; otherwise the
// reply and a line end on `out` and 0. Nothing is saved by this mode
// except what the turn itself stores.
int runSim(const std::string& text, std::ostream& out, std::ostream& err, Seams seams = {});

}  // namespace tevako::app
