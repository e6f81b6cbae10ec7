/*
 * Drives one run of an agent by alternating between asking the model and running the calls of its
 * reply. The whole conversation lives in history_, and replyEnd_ marks the point just past the
 * latest reply, so whatever follows it is the results of that reply's calls. An interrupt cuts the
 * history at that mark into a Level; resume glues the two parts together again, re-invokes the
 * pending call and joins the normal loop. A run ends with an Outcome that is finished, failed or
 * interrupted.
 */
#include "agentfw/internal/agent_loop.h"

#include <fmt/format.h>

#include "agentfw/checkpoint_store.h"

namespace tevako::agentfw::internal {

AgentLoop::AgentLoop(ChatModelAgent& agent, core::Context ctx, RunEnv env, const Emit& emit)
    : agent_(agent), ctx_(std::move(ctx)), env_(std::move(env)), emit_(emit) {}

Outcome AgentLoop::fresh(std::string input) {
  if (!agent_.instruction_.empty()) history_.push_back(systemMessage(agent_.instruction_));
  history_.push_back(userMessage(std::move(input)));
  return untilDone();
}

Outcome AgentLoop::resume(const Level& level) {
  if (level.agent != agent_.name_) {
    return failed(core::Error(kErrBadCheckpoint,
                              fmt::format("checkpoint level of agent \"{}\" cannot resume agent \"{}\"",
                                          level.agent, agent_.name_)));
  }
  history_ = level.messages;
  // The mark is set before the results are appended. With 3 saved messages, 1 result and
  // pendingIndex 1, replyEnd_ is 3, history_ holds 4, and the pending call is
  // history_[2].toolCalls[1].
  replyEnd_ = history_.size();
  // The results of the reply's earlier calls were produced before the
  // interrupt; they go back into the conversation instead of running again.
  history_.insert(history_.end(), level.done.begin(), level.done.end());
  // The count goes on from the saved value, so an interrupt does not give the run a fresh
  // allowance of model calls.
  iterations_ = level.iterations;

  auto frame = std::make_shared<CallFrame>();
  // Needs a non-empty conversation ending in a reply with more than pendingIndex calls;
  // decodeCheckpoint refuses levels that break this.
  frame->callId = history_[replyEnd_ - 1].toolCalls[level.pendingIndex].id;
  frame->env = env_;
  if (agent_.emitChildEvents_) frame->forward = emit_;
  frame->previous = level.leaf;
  frame->childLevel = level.child;
  if (auto out = runCalls(level.pendingIndex, std::move(frame))) return std::move(*out);
  return untilDone();
}

Outcome AgentLoop::untilDone() {
  for (;;) {
    // Checked before the call is made: with a limit of 2, two model calls run, and the run fails
    // only if the second reply still calls tools.
    if (iterations_ >= agent_.maxIterations_) {
      return failed(core::Error(kErrMaxIterations,
                                fmt::format("agent {}: more than {} model calls needed", agent_.name_,
                                            agent_.maxIterations_)));
    }
    if (auto err = ctx_.err()) return failed(std::move(*err));
    ++iterations_;
    core::Result<Message> reply = askModel();
    if (!reply.ok()) return failed(std::move(reply).error());
    // Whatever the model marked it as, the reply is this agent's turn; the
    // saved conversation relies on it when resuming.
    reply->role = Role::kAssistant;
    history_.push_back(std::move(*reply));
    // Must follow the push and come before any tool result, since runCalls finds the reply and
    // cuts the level by this mark.
    replyEnd_ = history_.size();
    emitMessage(history_.back());
    if (history_.back().toolCalls.empty()) {
      Outcome out;
      out.content = history_.back().content;
      return out;
    }
    if (auto out = runCalls(0, nullptr)) return std::move(*out);
  }
}

std::optional<Outcome> AgentLoop::runCalls(std::size_t from, std::shared_ptr<const CallFrame> resumed) {
  // A copy: history_ grows while the calls run.
  const std::vector<ToolCall> calls = history_[replyEnd_ - 1].toolCalls;
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (auto err = ctx_.err()) return failed(std::move(*err));
    const ToolCall& call = calls[i];
    std::shared_ptr<const CallFrame> frame;
    // Only the first call handled can be the suspended one; the later calls of the same reply get
    // fresh frames as usual.
    if (i == from && resumed) {
      frame = std::move(resumed);
    } else {
      auto fresh = std::make_shared<CallFrame>();
      fresh->callId = call.id;
      fresh->parsedArguments = call.parsedArguments;
      fresh->argumentsText = call.arguments;  // `calls` outlives the call
      fresh->env = env_;
      if (agent_.emitChildEvents_) fresh->forward = emit_;
      frame = std::move(fresh);
    }
    core::Result<std::string> result = invoke(call, std::move(frame));
    if (!result.ok()) {
      core::Error err = std::move(result).error();
      // An interrupt error without an InterruptSignal payload has nothing to resume from, so it
      // ends the run as a plain failure.
      const InterruptSignal* signal = err.is(kErrInterrupt) ? err.as<InterruptSignal>() : nullptr;
      if (!signal) return failed(std::move(err));
      auto level = std::make_shared<Level>();
      level->agent = agent_.name_;
      // One result is appended per finished call, so done holds exactly i messages. If call 2 of a
      // reply interrupts with replyEnd_ 3 and history_ at 5, messages gets 3, done gets 2 and
      // pendingIndex is 2.
      level->messages.assign(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(replyEnd_));
      level->done.assign(history_.begin() + static_cast<std::ptrdiff_t>(replyEnd_), history_.end());
      level->iterations = iterations_;
      level->pendingIndex = i;
      level->child = signal->child;
      level->leaf = signal->leaf;
      Outcome out;
      out.kind = Outcome::Kind::kInterrupted;
      out.level = std::move(level);
      out.contexts = signal->contexts;
      return out;
    }
    history_.push_back(toolMessage(std::move(*result), call.id, call.name));
    emitMessage(history_.back());
    // Ends the run at once: in a reply calling a, b and c with b listed, c is not run.
    if (agent_.returnDirectly_.contains(call.name)) {
      Outcome out;
      out.content = history_.back().content;
      return out;
    }
  }
  return std::nullopt;
}

core::Result<std::string> AgentLoop::invoke(const ToolCall& call, std::shared_ptr<const CallFrame> frame) {
  // The first match wins, which gives repeated names their documented meaning.
  for (auto& named : agent_.tools_) {
    if (named.name == call.name) {
      return named.tool->InvokableRun(FrameAccess::make(ctx_, std::move(frame)), call.arguments);
    }
  }
  if (frame->previous || frame->childLevel) {
    // The suspended call's tool is not in the rebuilt tree: its saved state
    // has nowhere to go, so the checkpoint does not fit this tree.
    return core::Error(kErrBadCheckpoint,
                       fmt::format("agent {}: the suspended call's tool \"{}\" is not among its tools",
                                   agent_.name_, call.name));
  }
  if (agent_.unknownToolHandler_) return agent_.unknownToolHandler_(ctx_, call.name, call.arguments);
  return core::Error(kErrUnknownTool, fmt::format("agent {}: no tool named \"{}\"", agent_.name_, call.name));
}

// In streaming mode the pieces are joined before returning, so both modes yield one whole reply
// and one event for it.
core::Result<Message> AgentLoop::askModel() {
  CallOptions options;
  if (!env_.streaming) return agent_.model_->Generate(ctx_, history_, options);
  TEVAKO_ASSIGN_OR_RETURN(std::unique_ptr<MessageStream> stream, agent_.model_->Stream(ctx_, history_, options));
  if (!stream) return core::Error(fmt::format("agent {}: the model gave no stream", agent_.name_));
  return readWhole(*stream);
}

Outcome AgentLoop::failed(core::Error err) const {
  Outcome out;
  out.kind = Outcome::Kind::kFailed;
  out.error = std::move(err);
  return out;
}

void AgentLoop::emitMessage(const Message& m) const {
  if (!emit_) return;
  Event e;
  e.agentName = agent_.name_;
  e.output = m;
  emit_(e);
}

}  // namespace tevako::agentfw::internal
