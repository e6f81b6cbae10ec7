// The agent-facing side of the site's long-term memory, and the step
// records of a finished turn.
//
// The three memory tools (remember, forget, correct) go to the child
// agents allowed to remember; a turn may change memory at most three times,
// failed attempts included, so that an agent cannot loop on it. IsWrite and
// StepArgs let the kernel pick the writing calls of a turn and record each
// as one short, masked step of an experience.
//
// Runs on the turn's thread; the Env may be null.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/llm/tools.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::work {

// Memory changes allowed per turn.
inline constexpr int kMemoryChangesPerTurn = 3;

// The three memory tools as offered to a model: remember (fact, source),
// forget (text) and correct (text).
const std::vector<llm::ToolSpec>& MemorySpecs();

// Runs remember, forget or correct. Another name fails with
// "没有这项功能：<name>"; a fourth call of a turn fails with
// "本轮记忆最多改 3 次" and does nothing. Every other call counts in
// Remembered, whatever the memory answers. remember passes the site
// portrait (Known) so that a fact the portrait holds is refused. The
// memory's text and error come back unchanged; absent arguments are empty.
core::Result<std::string> Memorize(Env* e, const llm::ToolCall& call);

// True for the local tools that write and for the back-office functions
// whose method is not GET (any letter case); false for any other name.
bool IsWrite(std::string_view name);

// The arguments of a writing call as one short text for a step record:
// path, parent, name, title, old, id and slug in that order (each trimmed,
// paths in stepPath form, cut to 60 characters with "…"); a parent and a
// name without a path as one "parent/name" part; old and next as one last
// "old→next" part. Parts joined by "，", then the privacy mask, which
// blanks a text naming a credential.
std::string StepArgs(const std::map<std::string, std::string>& args);

}  // namespace tevako::kernel::tool::work
