// The window tools: the reception agent changes the desktop window itself —
// its interface language, its style, the managed site it works on — rather
// than the site. They only check their arguments and hand the action to the
// shell through the Env's LocalExtra hook.
//
// Runs on the turn's thread; the Env may be null (then the hook is missing).
#pragma once

#include <vector>

#include "core/error.h"
#include "kernel/llm/tools.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::work {

// setlang (lang), settheme (theme) and switchsite (index), each parameter a
// required text, with the descriptions the model reads. Built on first use,
// read-only afterwards.
const std::vector<llm::ToolSpec>& UISpecs();

// Runs one window tool. The call's arguments become the row's values in
// parameter order (a missing one is empty). Errors, in this order: a name
// without a row "没有这项界面功能：<name>"; a first value blank after
// trimming "参数不足"; no hook "窗口未接上这项界面功能". Then the hook's
// error unchanged, its text when it handled the name, and
// "没有这项界面功能：<name>" when it did not.
core::Result<std::string> UI(Env* e, const llm::ToolCall& call);

}  // namespace tevako::kernel::tool::work
