// The tool interface that agents call, and the context of one tool call.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "agentfw/message.h"
#include "agentfw/tool_info.h"
#include "core/context.h"
#include "core/error.h"

namespace tevako::agentfw {

namespace internal {
struct CallFrame;
struct FrameAccess;
}  // namespace internal

// What a tool receives besides its arguments: the cancellation and deadline
// of the run (`context()`) and, hidden inside, the framework's knowledge of
// this call: its id, whether it is being re-invoked after an interrupt with
// that interrupt's id and state, the resume data meant for it, and where the
// events of a child agent run by this call go. The questions "was I
// interrupted, with what state" and "am I the resume target, with what data"
// are asked through GetInterruptState and GetResumeContext (interrupt.h), and
// a tool interrupts the run with Interrupt (interrupt.h), all given this
// object.
//
// A tool that wraps another tool (a decorator) must hand the wrapped tool the
// very ToolCallContext it received; that is how an interrupted call and an
// agent tool find their saved state on resume. The object is valid for the
// duration of the call; copies are cheap and share the same call.
class ToolCallContext {
 public:
  // A call outside any run (for example a test calling a tool directly): no
  // id, never interrupted before, never a resume target.
  explicit ToolCallContext(core::Context ctx);

  const core::Context& context() const { return ctx_; }
  // The id of the model's tool call; "" outside a run.
  const std::string& callId() const;
  // The call's arguments as the model client read them (ToolCall::
  // parsedArguments), when `argumentsJson` is the text the framework handed
  // the tool with this context; null when no client read them, outside a
  // run, or when a decorator hands on other text. Owned by the run; valid
  // for the duration of the call.
  const Arguments* parsedArguments(std::string_view argumentsJson) const;

 private:
  friend struct internal::FrameAccess;
  ToolCallContext(core::Context ctx, std::shared_ptr<const internal::CallFrame> frame)
      : ctx_(std::move(ctx)), frame_(std::move(frame)) {}

  core::Context ctx_;
  // Shared with the agent loop that made this call; never null.
  std::shared_ptr<const internal::CallFrame> frame_;
};

// A tool that an agent can call. The system implements it for its own tools
// and decorators; the framework's agent tool (agent_tool.h) is one too.
class InvokableTool {
 public:
  virtual ~InvokableTool() = default;

  // The description offered to the model. Called when an agent is built.
  virtual core::Result<ToolInfo> Info(const core::Context& ctx) = 0;

  // Runs one call with `argumentsJson` as the model wrote it. Success: the
  // result text that the model reads. An error ends the calling agent's run
  // with that error (identity kept), except an interrupt (interrupt.h),
  // which suspends it.
  virtual core::Result<std::string> InvokableRun(const ToolCallContext& tc,
                                                 std::string_view argumentsJson) = 0;
};

}  // namespace tevako::agentfw
