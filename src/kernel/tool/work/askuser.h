// The ask-user tool: a child agent stops the turn to ask the operator what
// it cannot settle alone, and goes on with the answer in a later turn.
//
// It is handed to the agent framework as it is, not through the turn guard,
// because asking is an interrupt of the run: the first call interrupts with
// the questions, the kernel turns the interrupt into the turn's questions and
// a checkpoint, and when the user's next message answers them the run is
// resumed with that message as the interrupt's resume data; the call is then
// made again and answers with it.
//
// Runs on the turn's thread; the Env may be null (then it asks without
// trace lines and without counting).
#pragma once

#include <string>
#include <string_view>

#include "agentfw/tool.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::work {

// Longest question text taken as a question; longer reads as a plan.
inline constexpr size_t kAskMaxChars = 300;
// Asks of one agent allowed until a turn ends without open questions.
inline constexpr int64_t kAsksPerAgent = 2;

// One agent's ask-user tool. `Env` is borrowed and must outlive the tool.
class AskUser : public agentfw::InvokableTool {
 public:
  AskUser(std::string agent, tool::Env* env) : Agent(std::move(agent)), Env(env) {}

  // "askuser" with one required text parameter "questions".
  core::Result<agentfw::ToolInfo> Info(const core::Context& ctx) override;

  // A first call: the questions (the "questions" argument, read by the
  // tolerant parser and trimmed) interrupt the run, as its info and its
  // saved state, after Env.Asked, ask_who and ask_n were updated and the
  // trace line "追问用户 <agent>" written. A call made again on resume: as
  // the resume target, "用户回答：" + the trimmed answer (traced "用户回答
  // <agent>"), or "用户没有回答，按已有信息继续。" for a blank or missing
  // answer; otherwise (another question of the run is being answered) the
  // saved questions interrupt again.
  //
  // Refusals are result texts beginning "失败：" (no questions; a plan
  // rather than a question, or over 300 characters; the third ask of the
  // same agent) and change nothing. The only error is the framework's
  // interrupt signal (kErrInterrupt).
  core::Result<std::string> InvokableRun(const agentfw::ToolCallContext& tc, std::string_view argumentsJson) override;

  std::string Agent;        // the agent that owns this instance
  tool::Env* Env = nullptr;  // borrowed, may be null
};

}  // namespace tevako::kernel::tool::work
