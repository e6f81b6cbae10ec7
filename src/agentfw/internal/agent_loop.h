// One run of a ChatModelAgent: the model/tool loop, suspending on an
// interrupt and continuing from a saved level.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agentfw/chat_model_agent.h"
#include "agentfw/internal/run_state.h"
#include "core/context.h"

namespace tevako::agentfw::internal {

// Lives for one run; `agent` and `emit` must outlive it. Events of this
// agent go to `emit` (when not empty) before the run goes on.
struct AgentLoop {
  AgentLoop(ChatModelAgent& agent, core::Context ctx, RunEnv env, const Emit& emit);

  // Runs the agent on `input` (the user message) from the start.
  Outcome fresh(std::string input);
  // Continues the run saved in `level`: re-invokes its pending call (handing
  // it the saved interrupt or child level), runs the rest of that reply's
  // calls, then goes on asking the model. A level of another agent fails
  // with kErrBadCheckpoint.
  Outcome resume(const Level& level);

 private:
  Outcome untilDone();
  // Runs the calls of the latest reply from `from` on; `resumed` is the frame
  // of call `from` when it is re-invoked. nullopt: all ran, ask the model again.
  std::optional<Outcome> runCalls(std::size_t from, std::shared_ptr<const CallFrame> resumed);
  core::Result<std::string> invoke(const ToolCall& call, std::shared_ptr<const CallFrame> frame);
  core::Result<Message> askModel();
  Outcome failed(core::Error err) const;
  void emitMessage(const Message& m) const;

  ChatModelAgent& agent_;
  core::Context ctx_;
  RunEnv env_;
  const Emit& emit_;
  std::vector<Message> history_;
  std::size_t replyEnd_ = 0;  // history_ index just past the latest reply
  int iterations_ = 0;
};

}  // namespace tevako::agentfw::internal
