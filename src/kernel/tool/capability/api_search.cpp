/*
 * Finds back-office functions by key word and makes them, or the capabilities that hold them,
 * available to an executor. searchAPITools builds one ordered list without repeats from named
 * modules and then from a text scan. loadAPITools records the first hits by name in APILoaded,
 * while loadToolCaps maps hits to capabilities and passes those to loadCap. ListTools is separate:
 * it filters only the specs it is given and loads nothing.
 */
#include "kernel/tool/capability/api_search.h"

#include <algorithm>
#include <set>

#include "core/text.h"
#include "kernel/text/strings.h"
#include "kernel/tool/api_catalog.h"
#include "kernel/tool/capability/capability.h"
#include "kernel/tool/capability/load.h"
#include "kernel/tool/capability/modules.h"

namespace tevako::kernel::tool::capability {

namespace {

// Names and descriptions are searched lower-cased, descriptions cut for
// the listing at this many characters.
constexpr size_t kDescMax = 60;

// Expects k already lower-cased, as only the name and description are folded here; a key with
// capitals would never match.
bool specMatches(const std::string& name, const std::string& desc, const std::string& k) {
  if (k.empty()) return true;
  return core::text::lower(name).find(k) != std::string::npos || core::text::lower(desc).find(k) != std::string::npos;
}

std::string specLine(const llm::ToolSpec& s) { return s.Name + " — " + core::text::cut(s.Desc, kDescMax); }

}  // namespace

std::vector<llm::ToolSpec> searchAPITools(std::string_view keyword) {
  const std::string k = core::text::lower(core::text::trim(keyword));
  std::vector<std::string> names;
  std::set<std::string> taken;

  const auto byModule = apiToolsByModule();
  std::vector<std::vector<std::string>> lists;
  for (const std::string& m : apiModulesOf(keyword)) {
    auto it = byModule.find(m);
    if (it == byModule.end()) continue;
    std::vector<std::string> l = it->second;
    // The cut comes before interleaving and removal of repeats, so a function shared by two
    // modules uses up a place in both lists.
    if (l.size() > kSearchModuleShare) l.resize(kSearchModuleShare);
    lists.push_back(std::move(l));
  }
  // Takes one position from each list per round, so a later cut stays fair: modules with a1, a2,
  // a3 and b1 give a1, b1, a2, a3. The set drops a name that an earlier list already supplied.
  for (size_t p = 0; p < kSearchModuleShare; ++p) {
    for (const auto& l : lists) {
      if (p < l.size() && taken.insert(l[p]).second) names.push_back(l[p]);
    }
  }
  // Adds the text matches behind the module hits, so those keep the front places when the caller
  // cuts the list. An empty key matches each row and so brings in the whole catalogue.
  for (const apiFn& row : apiCatalog()) {
    if (specMatches(row.Name, row.Desc, k) && taken.insert(row.Name).second) names.push_back(row.Name);
  }

  std::vector<llm::ToolSpec> out;
  for (const std::string& n : names) {
    if (const apiFn* row = findAPI(n)) out.push_back(apiToolSpec(*row));
  }
  return out;
}

std::optional<llm::ToolSpec> exactAPITool(std::string_view text) {
  const std::string t = core::text::lower(core::text::trim(text));
  for (const apiFn& row : apiCatalog()) {
    if (core::text::lower(row.Name) == t) return apiToolSpec(row);
  }
  return std::nullopt;
}

LoadReply loadAPITools(Env& e, std::string_view keyword) {
  std::vector<llm::ToolSpec> hits = searchAPITools(keyword);
  if (hits.empty()) {
    return {"全部后台接口里没有匹配「" + std::string(keyword) + "」的。换个关键词（如接口英文名的一部分），或交回上一层。",
            false};
  }
  // With one named module of eleven functions, one place is left for a text match; two full
  // modules without shared functions get six places each.
  if (hits.size() > kSearchLoadMax) hits.resize(kSearchLoadMax);
  std::vector<std::string> lines;
  for (const llm::ToolSpec& s : hits) {
    e.APILoaded.insert(s.Name);
    lines.push_back(specLine(s));
  }
  return {"已加载，下一步可直接调用：\n" + kernel::text::join(lines, "\n"), true};
}

std::string LoadAPITools(Env& e, std::string_view keyword) { return loadAPITools(e, keyword).Text; }

LoadReply loadToolCaps(Env& e, std::string_view role, std::string_view keyword) {
  std::vector<llm::ToolSpec> hits;
  // An exact name settles the search alone; otherwise a function whose name is part of longer
  // names would pull in their capabilities as well.
  if (std::optional<llm::ToolSpec> exact = exactAPITool(keyword)) {
    hits.push_back(std::move(*exact));
  } else {
    hits = searchAPITools(keyword);
  }
  std::vector<const Capability*> caps;
  for (const llm::ToolSpec& s : hits) {
    const std::string name = CapabilityOfTool(s.Name);
    if (name.empty()) continue;
    const Capability* c = FindCapability(name);
    // Comparing pointers is enough to remove repeats, because FindCapability returns addresses
    // inside the one process-wide catalogue. Twelve hits from one module therefore count as one
    // capability in the limit below.
    if (c && std::find(caps.begin(), caps.end(), c) == caps.end()) caps.push_back(c);
  }
  if (caps.empty()) return {};
  // Three groups or more means the key word is too vague to guess which
  // the executor wants; loading them all would spend the item's loads.
  if (caps.size() >= 3) {
    std::vector<std::string> names;
    for (const Capability* c : caps) names.push_back(c->Name + "（" + c->Label + "）");
    return {"「" + std::string(keyword) + "」命中多组能力，没有自动加载：" + kernel::text::join(names, "、") +
                "。请用 listtools 的 group 指定要哪一组。",
            true};
  }
  std::vector<std::string> replies;
  for (const Capability* c : caps) {
    std::string reply = loadCap(e, role, *c);
    // A reply starting with "{" is a refusal and ends the loop. If the second of two capabilities
    // is refused, its refusal alone is returned and the first one's reply is not shown.
    if (reply.starts_with("{")) return {std::move(reply), true};
    replies.push_back(std::move(reply));
  }
  return {kernel::text::join(replies, "\n"), true};
}

std::string ListTools(std::string_view keyword, std::span<const llm::ToolSpec> specs) {
  const std::string k = core::text::lower(core::text::trim(keyword));
  std::vector<std::string> lines;
  for (const llm::ToolSpec& s : specs) {
    if (lines.size() >= kListToolsMax) break;
    if (specMatches(s.Name, s.Desc, k)) lines.push_back(specLine(s));
  }
  if (!lines.empty()) return "当前可调用：\n" + kernel::text::join(lines, "\n");
  // An empty key matches each spec, so this reply arises only when no tools were passed in.
  if (k.empty()) return "没有匹配的已绑定工具。";
  return "已绑定工具里没有「" + k + "」。交回修改计划，在工单里写明该模块后再派。";
}

}  // namespace tevako::kernel::tool::capability
