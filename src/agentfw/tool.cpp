#include "agentfw/tool.h"

#include "agentfw/internal/run_state.h"

namespace tevako::agentfw {

using internal::CallFrame;

ToolCallContext::ToolCallContext(core::Context ctx)
    : ctx_(std::move(ctx)), frame_(std::make_shared<const internal::CallFrame>()) {}

const std::string& ToolCallContext::callId() const { return frame_->callId; }

const Arguments* ToolCallContext::parsedArguments(std::string_view argumentsJson) const {
  const CallFrame& f = *frame_;
  if (!f.parsedArguments) return nullptr;
  // The same text, usually the very same bytes; other text (a decorator
  // changed the arguments) must be read afresh.
  bool same = argumentsJson.data() == f.argumentsText.data() ? argumentsJson.size() == f.argumentsText.size()
                                                              : argumentsJson == f.argumentsText;
  return same ? f.parsedArguments.get() : nullptr;
}

}  // namespace tevako::agentfw
