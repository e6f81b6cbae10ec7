// An agent that talks to a chat model and runs the tools the model calls.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agentfw/chat_model.h"
#include "agentfw/event.h"
#include "agentfw/tool.h"
#include "core/context.h"
#include "core/error.h"

namespace tevako::agentfw {

namespace internal {
struct AgentLoop;
}

// The error of an agent that would need more model calls than its limit.
inline constexpr core::ErrorKind kErrMaxIterations{"agent exceeded its iteration limit"};
// The error of a call of a tool the agent does not have, when the agent has
// no unknown-tool handler.
inline constexpr core::ErrorKind kErrUnknownTool{"agent has no such tool"};

// Answers a call of a tool name the agent does not have: (context, tool name,
// arguments) → the text that becomes the call's result, or an error that
// ends the run.
using UnknownToolHandler =
    std::function<core::Result<std::string>(const core::Context&, std::string_view, std::string_view)>;

struct ChatModelAgentConfig {
  std::string name;         // also the tool name under which a parent calls it
  std::string description;  // also its tool description
  std::string instruction;  // the system message; none when empty
  std::unique_ptr<ChatModel> model;
  // Offered in this order. Names may repeat: every description is offered,
  // and a call of a repeated name runs the first tool of that name.
  std::vector<std::unique_ptr<InvokableTool>> tools;
  UnknownToolHandler unknownToolHandler;               // may be empty
  // Names of tools whose result ends the run as soon as they have been
  // called: it becomes the agent's last words and the model is not asked
  // again. Each must be the name of one of `tools`.
  std::set<std::string, std::less<>> returnDirectly;
  // Pass the message events of agents that run as this agent's tools on into
  // this agent's event stream (their errors and interrupts travel as the
  // tool call's error either way).
  bool emitChildEvents = false;
  // The most model calls one run of the agent may make; at least 1.
  int maxIterations = 0;
};

// A chat-model agent. Each run sends the model the instruction (as a system
// message), the input and everything said since; each reply's tool calls run
// one after another in the reply's order on the calling thread, each result
// going back to the model as a tool message, until a reply without tool
// calls (its text is the agent's last words) or a return-directly tool. A
// run that would need a model call past the limit ends with kErrMaxIterations.
// An error of the model or of a tool ends the run with that error, identity
// kept. The agent may run any number of times, one run at a time. It owns
// its model and tools; a runner or an agent tool owns (or shares) the agent.
class ChatModelAgent {
 public:
  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }

 private:
  friend struct internal::AgentLoop;
  friend core::Result<std::unique_ptr<ChatModelAgent>> NewChatModelAgent(const core::Context&,
                                                                         ChatModelAgentConfig);
  ChatModelAgent() = default;

  struct NamedTool {
    std::string name;
    std::unique_ptr<InvokableTool> tool;
  };

  std::string name_;
  std::string description_;
  std::string instruction_;
  std::unique_ptr<ChatModel> model_;  // the configured model with the tools bound
  std::vector<NamedTool> tools_;
  UnknownToolHandler unknownToolHandler_;
  std::set<std::string, std::less<>> returnDirectly_;
  bool emitChildEvents_ = false;
  int maxIterations_ = 0;
};

// Builds an agent from `config`: asks every tool for its description and
// binds them to the model (WithTools). Fails, naming the agent, when the name
// is empty, the model or a tool is missing, the limit is below 1, a tool's
// Info or the model's WithTools fails, a tool has no name, or a
// return-directly name is not one of the tools; nothing is built then.
core::Result<std::unique_ptr<ChatModelAgent>> NewChatModelAgent(const core::Context& ctx,
                                                               ChatModelAgentConfig config);

}  // namespace tevako::agentfw
