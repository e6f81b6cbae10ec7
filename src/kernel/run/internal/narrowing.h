// The per-call hooks of four child agents' guarded models: which of the
// agent's tools to offer at this model call (narrowing) and what extra
// system text to send with it. Both are worked out anew at every call, so
// they follow the work list, the current item and the capabilities loaded
// during the run.
//
//   后台维护 (api)    narrowAPI            experienceSystem
//   本地执行 (local)  narrowLocal          experienceSystem
//   通用执行 (exec)   capCompose: both hooks
//   修改计划 (plan)   none                 planSystem
//
// Every narrowing keeps the order of the descriptions it gets. The hooks
// borrow the runner and the environment, which outlive the agent; the only
// state they keep (the bound name sets, the remembered capability line)
// belongs to one agent build and is shared by the model's copies.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "agentfw/message.h"
#include "agentfw/tool_info.h"
#include "kernel/run/runner.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::run::internal {

using NarrowHook = std::function<std::vector<agentfw::ToolInfo>(const std::vector<agentfw::Message>&,
                                                                const std::vector<agentfw::ToolInfo>&)>;
using SystemHook = std::function<std::string(const std::vector<agentfw::Message>&)>;

// The content of every user message, in order, each followed by a line
// break.
std::string userText(const std::vector<agentfw::Message>& messages);

// Drops the back-office functions the api item does not want now
// (capability::NarrowAPINames of the request); readartifact, listtools,
// uploadimage and uploadfile always stay, and so does every tool that is
// not one of the api agent's bound tools.
NarrowHook narrowAPI(tool::Env* env);

// Drops the local tools the local agent may not call now
// (capability::LocalToolNames); tools that are not local always stay.
NarrowHook narrowLocal(tool::Env* env);

// The generic executor's hooks: the narrowing keeps of its bound tools
// those capability::ExecToolNames allows for the request (others stay) and
// notes "能力组装" in the run log whenever the composed capability line
// changes; the system text is the capability prompt of that line and the
// experience block for it, trimmed.
std::pair<NarrowHook, SystemHook> capCompose(Runner& r, tool::Env* env);

// The experience block for the running item's capabilities (or, when it
// has none, for those inferred from the request).
SystemHook experienceSystem(Runner& r);

// The plan agent's view of the live work list at the moment of the call.
SystemHook planSystem(Runner& r);

}  // namespace tevako::kernel::run::internal
