// What a run reports, one event at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agentfw/interrupt.h"
#include "agentfw/message.h"
#include "core/error.h"

namespace tevako::agentfw {

// The run stopped for an interrupt. `interrupts` holds the entries from the
// outermost agent tool call down to the root cause, which is last.
struct AgentAction {
  std::vector<InterruptContext> interrupts;
};

// One event of a run. An event carries at most one of output, action and
// error; an event with an action or an error is the last of its run.
struct Event {
  // The agent the event comes from: the root agent, or an agent running as a
  // tool whose events its parent passes on.
  std::string agentName;
  // A message of the agent: each model reply (role assistant, possibly with
  // tool calls) and each tool result (role tool, with the tool name).
  std::optional<Message> output;
  std::optional<AgentAction> action;
  std::optional<core::Error> error;
};

// Receives the events of a run, on the thread that drains it, one at a time
// and in order; the run goes on only when it returns.
using EventHandler = std::function<void(const Event&)>;

}  // namespace tevako::agentfw
