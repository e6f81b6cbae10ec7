/*
 * Runs a whole agent as a single tool call of a parent agent. Each call builds its own AgentLoop
 * over the owned agent, which either starts from the request text or continues from the child
 * level found in the call frame. The loop's outcome is then turned into a tool result: the final
 * text, the unchanged error, or an interrupt error whose payload carries the suspended level up to
 * the caller.
 */
#include "agentfw/agent_tool.h"

#include <fmt/format.h>

#include "agentfw/interrupt.h"
#include "agentfw/internal/agent_loop.h"

namespace tevako::agentfw {
namespace {

class AgentTool : public InvokableTool {
 public:
  explicit AgentTool(std::unique_ptr<ChatModelAgent> agent) : agent_(std::move(agent)) {}

  core::Result<ToolInfo> Info(const core::Context&) override {
    ToolInfo info;
    info.name = agent_->name();
    info.desc = agent_->description();
    info.params.push_back(ParameterInfo{"request", "", ParamType::kString, true});
    return info;
  }

  core::Result<std::string> InvokableRun(const ToolCallContext& tc, std::string_view argumentsJson) override {
    const internal::CallFrame& frame = internal::FrameAccess::frame(tc);
    internal::AgentLoop loop(*agent_, tc.context(), frame.env, frame.forward);
    internal::Outcome out;
    if (frame.childLevel) {
      out = loop.resume(*frame.childLevel);
    } else {
      TEVAKO_ASSIGN_OR_RETURN(std::string request, requestOf(tc, argumentsJson));
      out = loop.fresh(std::move(request));
    }
    switch (out.kind) {
      case internal::Outcome::Kind::kFinished:
        return std::move(out.content);
      case internal::Outcome::Kind::kFailed:
        return std::move(*out.error);
      case internal::Outcome::Kind::kInterrupted:
        break;
    }
    // The parent loop stores child in its own Level, so the saved levels nest one per agent. The
    // entries grow at the front: if agent B is suspended by a tool with entry t, B's wrapper sends
    // up [B, t], and a wrapper around B's parent A would make it [A, B, t].
    internal::InterruptSignal signal;
    signal.child = std::move(out.level);
    signal.contexts.push_back(InterruptContext{tc.callId(), agent_->name(), false});
    for (auto& c : out.contexts) signal.contexts.push_back(std::move(c));
    return core::Error::withPayload(kErrInterrupt, kErrInterrupt.text, std::move(signal));
  }

 private:
  core::Result<std::string> requestOf(const ToolCallContext& tc, std::string_view argumentsJson) const {
    // Arguments a model client read are texts already: their "request" is
    // the one the text holds.
    if (const Arguments* parsed = tc.parsedArguments(argumentsJson)) {
      // Parsed arguments without a "request" do not fail here; they fall through to the text
      // below, which decides.
      if (auto it = parsed->find("request"); it != parsed->end()) return it->second;
    }
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends at
    // the error below.
    core::json::Json args = core::json::Json::parse(argumentsJson, nullptr, /*allow_exceptions=*/false);
    if (args.is_object()) {
      auto it = args.find("request");
      if (it != args.end() && it->is_string()) return it->get<std::string>();
    }
    // The arguments are not repeated here: errors end up in logs, and a
    // model may have put anything into them.
    return core::Error(
        fmt::format("agent {}: the arguments must be a JSON object with a \"request\" text", agent_->name()));
  }

  std::unique_ptr<ChatModelAgent> agent_;  // never null
};

}  // namespace

core::Result<std::unique_ptr<InvokableTool>> NewAgentTool(std::unique_ptr<ChatModelAgent> agent) {
  if (!agent) return core::Error("building agent tool: no agent");
  return std::unique_ptr<InvokableTool>(std::make_unique<AgentTool>(std::move(agent)));
}

}  // namespace tevako::agentfw
