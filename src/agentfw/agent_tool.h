// An agent offered to its parent as a tool.
#pragma once

#include <memory>

#include "agentfw/chat_model_agent.h"
#include "agentfw/tool.h"
#include "core/error.h"

namespace tevako::agentfw {

// A tool named and described as `agent`, with one required string parameter
// "request". A call runs the agent on the request (as its user message) and
// returns the agent's last words. The agent's error comes back unchanged, so
// its kind keeps its identity across the boundary. When the agent is
// suspended by an interrupt, the call fails with kErrInterrupt carrying the
// agent's saved level, and the interrupt entries gain one for this call in
// front; re-invoked on resume with the same ToolCallContext, it continues the
// agent from that level (the arguments are not read again).
//
// Message events of the agent go into the parent's stream when the parent
// agent passes child events on; otherwise nowhere.
//
// Arguments that are not a JSON object with a "request" text fail the call
// with an error naming the agent. Fails to build when `agent` is null.
core::Result<std::unique_ptr<InvokableTool>> NewAgentTool(std::unique_ptr<ChatModelAgent> agent);

}  // namespace tevako::agentfw
