// The routing of the generic executor's tool calls, and the short
// description of any tool by name.
//
// The generic executor ("exec") runs every tool call through Exec: it may
// call local workspace tools, back-office functions and listtools alike, so
// the router sits here, above every tool family. Desc is the one-clause
// description the turn guard puts on every tool progress note and the
// shell shows in the chat's tool list.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "kernel/llm/tools.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::local {

// Runs one tool call of the generic executor: "listtools" is answered by
// the capability loader for the role "exec" with the call's "group" and
// "keyword" (never an error); a name of the local catalogue runs through
// Local; any other name goes to the back-office entry, which refuses a name
// it does not know. The route's text and error come back unchanged.
core::Result<std::string> Exec(Env* e, const llm::ToolCall& call);

// The same router under a second name; it only calls Exec.
core::Result<std::string> Mix(Env* e, const llm::ToolCall& call);

// The description's first clause for the tool named exactly `name`: from
// the first table that has a row of that name, in the order local tools,
// window tools, back-office functions, memory tools. "" for a name in none
// of them (the work-list, time-job, ask-user, paint and outside tools).
std::string Desc(std::string_view name);

// A description cut to its first clause: trimmed, cut before the first
// "。", then, when "参数" occurs after the start, cut before it with
// trailing "，", "," and white space dropped, and trimmed again.
std::string firstClause(std::string_view desc);

}  // namespace tevako::kernel::tool::local
