#include "kernel/tool/capability/listtools.h"

#include <algorithm>

#include "core/text.h"
#include "kernel/text/strings.h"
#include "kernel/tool/capability/api_search.h"
#include "kernel/tool/capability/capsearch.h"
#include "kernel/tool/capability/infer.h"
#include "kernel/tool/capability/load.h"
#include "kernel/tool/work.h"
#include "kernel/work/worktext.h"

namespace tevako::kernel::tool::capability {

namespace {

std::string missReply(std::string_view wanted) {
  return "没有匹配「" + std::string(wanted) + "」的能力。可选能力：\n" + CapabilityTable() + "\n本地能力的工具：\n" +
         localCapToolLines() + "\n照上面的能力名或工具名原样填 group，不要再换说法猜。";
}

}  // namespace

std::string localCapToolLines() {
  std::vector<std::string> lines;
  for (const Capability& c : Capabilities()) {
    if (c.Exec == work::kWhoLocal) lines.push_back(c.Name + "：" + kernel::text::join(c.Tools, "、"));
  }
  return kernel::text::join(lines, "\n");
}

bool hasCapNow(const Env& e, std::string_view name) {
  if (e.CapLoaded.contains(std::string(name))) return true;
  const std::vector<std::string> loaded = itemLoaded(&e);
  if (std::find(loaded.begin(), loaded.end(), name) != loaded.end()) return true;
  if (!e.State) return false;
  const std::vector<std::string> caps = ItemCaps(&e.CapLoaded, CurrentWork(&e));
  return std::find(caps.begin(), caps.end(), name) != caps.end();
}

ToolNameReply lookupToolName(Env& e, std::string_view role, std::string_view text) {
  if (!looksToolIdent(text)) return {};
  const std::string trimmed(core::text::trim(text));
  const std::string lowered = core::text::lower(trimmed);
  for (const llm::ToolSpec& s : ExecBoundSpecs()) {
    if (core::text::lower(s.Name) != lowered) continue;
    const std::string capName = CapabilityOfTool(s.Name);
    if (capName.empty()) return {s.Name + " 是常驻工具，不用加载，直接调用。", true};
    if (const Capability* c = FindCapability(capName)) return {loadCap(e, role, *c), true};
    break;
  }
  if (lowered.starts_with("mcp")) {
    return {"当前连上的 MCP 工具里没有名字包含「" + trimmed +
                "」的。MCP 工具名格式是 mcp_<服务>_<工具>，以设置里连上的为准；没有连上就交回上一层说明。",
            true};
  }
  return {};
}

std::string LoadCapability(Env* e, std::string_view role, std::string_view group, std::string_view keyword) {
  Env scratch;
  Env& env = e ? *e : scratch;
  std::string wanted(core::text::trim(group));
  if (wanted.empty()) wanted = core::text::trim(keyword);
  if (wanted.empty()) return missReply(wanted);

  if (const Capability* c = exactCapability(wanted)) return loadCap(env, role, *c);
  if (ToolNameReply t = lookupToolName(env, role, wanted); t.Found) return t.Text;
  if (const Capability* c = FindCapability(wanted)) return loadCap(env, role, *c);
  if (role == work::kWhoExec) {
    if (LoadReply r = loadToolCaps(env, role, wanted); r.Handled) return r.Text;
  } else if (role != work::kWhoLocal) {
    if (LoadReply r = loadAPITools(env, wanted); r.Handled) return r.Text;
  }
  if (std::string r = semanticLoad(env, role, wanted); !r.empty()) return r;
  return missReply(wanted);
}

}  // namespace tevako::kernel::tool::capability
