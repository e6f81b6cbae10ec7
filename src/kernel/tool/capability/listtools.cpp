/*
 * Turns the text a model gives for a tool it lacks into a loaded capability, or into a reply
 * telling it what to do instead. LoadCapability runs a chain of lookups and stops at the first
 * that answers, with lookupToolName as the step for texts shaped like an identifier. That step
 * looks at the bound tools first and at outside tools second, passing matches among the latter to
 * externalToolHit. Loads made here go through loadCap, whose refusals are passed on unchanged.
 */
#include "kernel/tool/capability/listtools.h"

#include <algorithm>

#include "core/text.h"
#include "kernel/text/strings.h"
#include "kernel/tool/capability/api_search.h"
#include "kernel/tool/capability/capsearch.h"
#include "kernel/tool/capability/exttool.h"
#include "kernel/tool/capability/infer.h"
#include "kernel/tool/capability/load.h"
#include "kernel/tool/capability/mcp.h"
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

// Asks the two records of finished loads first, and works out the item's capabilities only when
// neither has the name.
bool hasCapNow(const Env& e, std::string_view name) {
  if (e.CapLoaded.contains(std::string(name))) return true;
  const std::vector<std::string> loaded = itemLoaded(&e);
  if (std::find(loaded.begin(), loaded.end(), name) != loaded.end()) return true;
  if (!e.State) return false;
  const std::vector<std::string> caps = ItemCaps(&e.CapLoaded, CurrentWork(&e));
  return std::find(caps.begin(), caps.end(), name) != caps.end();
}

std::vector<std::string> externalToolNames(Env* e) {
  if (!e) return {};
  std::vector<std::string> names;
  for (const llm::ToolSpec& s : MCPToolSpecs(e)) names.push_back(s.Name);
  for (const ExtSpec& s : Exts(e).Specs()) names.push_back(s.Name);
  return names;
}

std::string externalToolHit(Env& e, std::string_view role, const std::vector<std::string>& names) {
  // The min keeps the end iterator inside names when fewer than kShownExternal matched.
  std::vector<std::string> shown(names.begin(), names.begin() + std::min(names.size(), kShownExternal));
  std::string list = kernel::text::join(shown, "、");
  // Gives the total and not the remainder: 11 matches show 8 names followed by " 等 11 个".
  if (names.size() > kShownExternal) list += " 等 " + std::to_string(names.size()) + " 个";
  // A single name without the MCP prefix turns this off, and the whole group then takes the
  // executor swap at the end.
  const bool allMCP =
      std::all_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with(kMCPToolPrefix); });
  if (allMCP && (role == work::kWhoLocal || role == work::kWhoExec)) {
    const std::string base = "对上的外部工具：" + list + "。\n" +
                             "要把 MCP 列表取回并落盘，用 datapipe：list 填上面的工具名，dest 写 草稿/ 或 工件/ "
                             "下的路径，程序会自动翻完全部页。不要逐页调用，也不要把全文读进对话。\n" +
                             "确实要直接调用 MCP 工具（不落盘），再用 listtools group=exttool 申请改派外部工具执行者。";
    if (hasCapNow(e, kCapPageEdit)) return base + "\ndatapipe 已在手，直接调用。";
    std::string load = loadCap(e, role, *FindCapability(kCapPageEdit));
    // A refusal is JSON and starts with "{", while a successful load starts with plain text. The
    // refusal goes back alone, because advice in front of it would spoil the JSON that the
    // executor must hand back.
    if (load.starts_with("{")) return load;
    return base + "\n" + load;
  }
  return loadCap(e, role, *FindCapability(kCapExtTool));
}

ToolNameReply lookupToolName(Env& e, std::string_view role, std::string_view text) {
  if (!looksToolIdent(text)) return {};
  const std::string trimmed(core::text::trim(text));
  const std::string lowered = core::text::lower(trimmed);
  // Both sides are compared in lower case, so the model may get the case wrong; the replies use
  // the name as the spec spells it.
  for (const llm::ToolSpec& s : ExecBoundSpecs()) {
    if (core::text::lower(s.Name) != lowered) continue;
    const std::string capName = CapabilityOfTool(s.Name);
    if (capName.empty()) return {s.Name + " 是常驻工具，不用加载，直接调用。", true};
    if (const Capability* c = FindCapability(capName)) return {loadCap(e, role, *c), true};
    // The tool's capability is not in the table, so the search goes on among the outside tools.
    break;
  }
  // One name equal to the text is the hit; else every name holding it.
  const std::vector<std::string> external = externalToolNames(&e);
  std::vector<std::string> hits;
  for (const std::string& n : external) {
    if (core::text::lower(n) == lowered) {
      // An equal name throws away the partial hits gathered so far. With tools mcp_a_get_all and
      // mcp_a_get, the text "mcp_a_get" yields only the second, although the first holds it too.
      hits = {n};
      break;
    }
    if (core::text::lower(n).find(lowered) != std::string::npos) hits.push_back(n);
  }
  if (!hits.empty()) return {externalToolHit(e, role, hits), true};
  if (lowered.starts_with("mcp")) {
    return {"当前连上的 MCP 工具里没有名字包含「" + trimmed +
                "」的。MCP 工具名格式是 mcp_<服务>_<工具>，以设置里连上的为准；没有连上就交回上一层说明。",
            true};
  }
  return {};
}

std::string LoadCapability(Env* e, std::string_view role, std::string_view group, std::string_view keyword) {
  // Lives only for this call, so loads made for a null Env vanish on return.
  Env scratch;
  Env& env = e ? *e : scratch;
  std::string wanted(core::text::trim(group));
  if (wanted.empty()) wanted = core::text::trim(keyword);
  if (wanted.empty()) return missReply(wanted);

  if (const Capability* c = exactCapability(wanted)) return loadCap(env, role, *c);
  // Runs before the alias lookup below, so a text that names a tool is settled as a tool even if
  // an alias would match it as well.
  if (ToolNameReply t = lookupToolName(env, role, wanted); t.Found) return t.Text;
  if (const Capability* c = FindCapability(wanted)) return loadCap(env, role, *c);
  // The local role gets neither of these two searches and goes straight on to the semantic one.
  if (role == work::kWhoExec) {
    if (LoadReply r = loadToolCaps(env, role, wanted); r.Handled) return r.Text;
  } else if (role != work::kWhoLocal) {
    if (LoadReply r = loadAPITools(env, wanted); r.Handled) return r.Text;
  }
  if (std::string r = semanticLoad(env, role, wanted); !r.empty()) return r;
  return missReply(wanted);
}

}  // namespace tevako::kernel::tool::capability
