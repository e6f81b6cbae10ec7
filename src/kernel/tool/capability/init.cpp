/*
 * Connects the work, memory and data layers to the capability catalogue and the MCP runner by
 * filling function hooks with small lambdas that look names up only when called.
 */
#include "kernel/tool/capability/init.h"

#include <string>
#include <string_view>

#include "kernel/memory/experience.h"
#include "kernel/tool/capability/capability.h"
#include "kernel/tool/capability/mcp.h"
#include "kernel/tool/data/table.h"
#include "kernel/tool/tables.h"
#include "kernel/work/capability.h"

namespace tevako::kernel::tool::capability {

void Init() {
  tool::Init();
  (void)Capabilities();
  work::CapabilityKnown = [](std::string_view text) { return ValidCapability(text); };
  work::CapabilityExec = [](std::string_view text) {
    const Capability* c = FindCapability(text);
    // An unknown name gives an empty string, so a caller cannot tell it from a capability whose
    // Exec is empty.
    return c ? c->Exec : std::string();
  };
  work::CanonicalCapability = [](std::string_view text) { return CanonicalCapName(text); };
  memory::setToolCapabilityHook([](std::string_view tool) { return CapabilityOfTool(tool); });
  data::pipeCallMCP = [](Env* e, const std::string& name, const data::pipeArgs& args) {
    return RunMCPTool(e, llm::ToolCall{"", name, args});
  };
}

}  // namespace tevako::kernel::tool::capability
