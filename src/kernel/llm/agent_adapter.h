// Conversion between the tool vocabulary and the agent framework's message
// and tool-description types, and plain-text renderings of messages and
// calls for the trace log. Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agentfw/message.h"
#include "agentfw/tool_info.h"
#include "kernel/llm/tools.h"

namespace tevako::kernel::llm {

// The assistant message handed back to the framework after a model step:
// role assistant, `text` as content, the members of the endpoint's
// assistant message (Completion::Members) as its extra map, so fields such
// as "extra_content" travel back with it. Each call becomes a framework call
// whose arguments are the compact JSON object of its Args (keys ascending),
// with the Args themselves as its parsed arguments; a call whose id has an
// entry with an "extra_content" object in the members' "tool_calls" gets
// {"extra_content": that object} as its extra map (the last such entry
// wins).
agentfw::Message AssistantMessage(std::string text, std::vector<ToolCall> calls, agentfw::Extra members);

// AssistantMessage with the members of `raw`, the endpoint's assistant
// message as JSON text: none when it is not a JSON object.
agentfw::Message AssistantToSchema(std::string_view text, const std::vector<ToolCall>& calls,
                                   std::string_view raw);

// One ToolSpec per description: name and description copied, parameters in
// the description's order, each Optional unless required; Type stays empty.
// A description whose parameters do not make a schema gets none.
std::vector<ToolSpec> ToolInfosToSpecs(const std::vector<agentfw::ToolInfo>& infos);

// The messages as text for the trace log: per message "[role tool]\n" then
// the masked content, then "\n调用 name args" per tool call (arguments
// masked), entries joined by `sep`.
std::string joinTranscript(const std::vector<agentfw::Message>& messages, std::string_view sep);

// "\n调用 name map[k:v k:v]" per call, the arguments masked (SanitizeArgs)
// and in ascending key order; "" without calls.
std::string FormatCalls(const std::vector<ToolCall>& calls);

}  // namespace tevako::kernel::llm
