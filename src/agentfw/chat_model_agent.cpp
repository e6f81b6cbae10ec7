/*
 * Checks a configuration and turns it into a ready agent, or fails with a message that names the
 * agent. The tools are described first, because their descriptions are what gets bound to the
 * model, and the name list of direct-return tools can be checked only once the tool names are
 * known. The configuration is taken by value, so on failure its model and tools are destroyed
 * along with the half-filled agent.
 */
#include "agentfw/chat_model_agent.h"

#include <fmt/format.h>

namespace tevako::agentfw {

core::Result<std::unique_ptr<ChatModelAgent>> NewChatModelAgent(const core::Context& ctx,
                                                               ChatModelAgentConfig config) {
  if (config.name.empty()) return core::Error("building agent: the agent has no name");
  const std::string prefix = fmt::format("building agent {}: ", config.name);
  if (!config.model) return core::Error(prefix + "no chat model");
  if (config.maxIterations < 1) {
    return core::Error(prefix + fmt::format("iteration limit {} is below 1", config.maxIterations));
  }

  // The constructor is private, and make_unique is not a friend, hence the plain new.
  std::unique_ptr<ChatModelAgent> agent(new ChatModelAgent());
  std::vector<ToolInfo> infos;
  for (std::size_t i = 0; i < config.tools.size(); ++i) {
    std::unique_ptr<InvokableTool>& tool = config.tools[i];
    if (!tool) return core::Error(prefix + fmt::format("tool {} is missing", i + 1));
    core::Result<ToolInfo> info = tool->Info(ctx);
    if (!info.ok()) return wrap(info.error(), prefix + fmt::format("describing tool {}: ", i + 1));
    if (info->name.empty()) return core::Error(prefix + fmt::format("tool {} has no name", i + 1));
    // Two tools may share a name (two MCP tools whose names differ only in
    // characters the generated name replaces): both are offered, and a call
    // of that name runs the first, the one the model sees first.
    agent->tools_.push_back({info->name, std::move(tool)});
    // The name was copied into tools_ just above, so the description can be moved away only now.
    infos.push_back(std::move(*info));
  }
  for (const std::string& name : config.returnDirectly) {
    bool known = false;
    for (const auto& have : agent->tools_) known = known || have.name == name;
    if (!known) return core::Error(prefix + fmt::format("return-directly tool \"{}\" is not one of its tools", name));
  }

  // WithTools gives a separate model, so config.model may die with config when this function
  // returns.
  core::Result<std::unique_ptr<ChatModel>> bound = config.model->WithTools(std::move(infos));
  if (!bound.ok()) return wrap(bound.error(), prefix + "binding tools to the model: ");
  // A successful result can still hold a null pointer, which the loop would dereference on its
  // first model call.
  if (!*bound) return core::Error(prefix + "binding tools to the model gave no model");

  agent->name_ = std::move(config.name);
  agent->description_ = std::move(config.description);
  agent->instruction_ = std::move(config.instruction);
  agent->model_ = std::move(*bound);
  agent->unknownToolHandler_ = std::move(config.unknownToolHandler);
  agent->returnDirectly_ = std::move(config.returnDirectly);
  agent->emitChildEvents_ = config.emitChildEvents;
  agent->maxIterations_ = config.maxIterations;
  return agent;
}

}  // namespace tevako::agentfw
