#include "agentfw/tool.h"

#include "agentfw/internal/run_state.h"

namespace tevako::agentfw {

ToolCallContext::ToolCallContext(core::Context ctx)
    : ctx_(std::move(ctx)), frame_(std::make_shared<const internal::CallFrame>()) {}

const std::string& ToolCallContext::callId() const { return frame_->callId; }

}  // namespace tevako::agentfw
