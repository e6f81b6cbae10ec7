/*
 * Builds the list of capabilities once and answers lookups by tool name, free text or exact name
 * from it. Three sources feed it in a fixed order: local groups, back-office modules and executor
 * swaps. That order matters beyond display, since it settles ties between aliases and which
 * capability owns a tool listed twice. Text lookups go from strict to loose: exactCapability
 * compares names and labels, CanonicalCapName adds whole aliases, and FindCapability adds key-word
 * hits. The remaining functions render entries as text for a prompt.
 */
#include "kernel/tool/capability/capability.h"

#include <algorithm>
#include <unordered_map>

#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/catalog/module_words.h"
#include "kernel/text/strings.h"
#include "kernel/tool/capability/modules.h"
#include "kernel/tool/tables.h"

namespace tevako::kernel::tool::capability {

namespace {

// A local group without its tools, which the tool catalogue assigns.
struct localDef {
  std::string_view name;
  std::string_view label;
  std::vector<std::string> aliases;
  std::string_view prompt;
};

// The order of these rows is the order of the local entries in the catalogue, so moving a row can
// change which capability wins a tie. Tools are absent here because localToolsOf fills them in
// from the catalogue by group name.
const std::vector<localDef>& localCapDefs() {
  static const std::vector<localDef> defs = {
      {kCapPageRead,
       "读页面",
       {"读页", "读文件", "查看页面", "核对", "查找原文", "read"},
       "大文件、单行 JSON、整目录查找用 grep，只回短片段。单文件定位用 findline。开窗口用 readlines（超长行加 "
       "col）。不要 readfile 全文。网页可 pagetree / readnode。"},
      {kCapPageEdit,
       "改页面",
       {"改页", "改文件", "改网页", "替换", "删一行", "删除节点", "新建页面", "写草稿", "恢复文件", "批量变换", "数据管道",
        "edit"},
       "改一处用 replacetext / replacenode。大 JSON/表转 Markdown 用 exportfile，不要 readfile 全文再 "
       "writefile。批量取数（含 MCP 列表）、转表、合并去重用 datapipe，只写草稿/ 或 工件/。整页覆盖才 writefile。"},
      {kCapFileManage,
       "文件管理",
       {"重命名", "改名", "新建目录", "建目录", "删除文件", "删文件"},
       "deletefile 只在用户这句写了「确认删除」时用。"},
      {kCapShell,
       "本机脚本",
       {"powershell", "pwsh", "runps", "本机脚本", "脚本转换"},
       "非常规整理才用 runps。JSON 转 Markdown 用 exportfile。高危命令程序会拒绝。"},
      {kCapBrowse, "浏览核验", {"浏览器", "截图", "排版", "抓取网页", "参考网站", "站外", "fetch"},
       "站外参考用 fetchpage；排版核验用 browsecheck。"},
      {kCapPortrait, "站点画像", {"画像", "品牌定位"}, "writeportrait 需用户已同意或任务写明要写入。"},
  };
  return defs;
}

// The executor swaps: no tools, no advice.
std::vector<Capability> swapCapDefs() {
  // With empty tool lists these entries never enter the tool index, so CapabilityOfTool cannot
  // return them; they are reached by name, label or alias only.
  return {
      {std::string(work::kWhoPaint), "生图", {"生图", "配图", "出图", "画图"}, {}, std::string(work::kWhoPaint), ""},
      {std::string(work::kWhoSchedule),
       "定时任务",
       {"定时任务", "定时", "定期执行"},
       {},
       std::string(work::kWhoSchedule),
       ""},
      {std::string(kCapExtTool),
       "外部工具",
       {"外部工具", "第三方平台", "本机其它软件"},
       {},
       std::string(work::kWhoExtTool),
       ""},
  };
}

// The tools of a local group, in the tool catalogue's order.
std::vector<std::string> localToolsOf(std::string_view capability) {
  std::vector<std::string> out;
  // A tool joins a group only when its catalogue row carries exactly the group's name, so renaming
  // a group on one side alone would leave that capability without tools.
  for (std::string_view name : catalog::NamesOf(catalog::Family::kLocal)) {
    if (const catalog::Tool* t = catalog::Find(name); t && t->group == capability) out.emplace_back(name);
  }
  return out;
}

// The entry of one back-office module. Its aliases are the base package's
// alias list for the module when there is one; else the key words of every
// key-word row that names the module, in row order, each once. Its label is
// the first alias with a Han character, the module name when there is none.
Capability apiCap(const std::string& module, std::vector<std::string> tools) {
  Capability c{.Name = module, .Tools = std::move(tools), .Exec = std::string(work::kWhoAPI)};
  const Tables& tb = tables();
  // An alias list that is present but empty counts as missing and falls through to the key words.
  if (auto it = tb.apiCapAliases.find(module); it != tb.apiCapAliases.end() && !it->second.empty()) {
    c.Aliases = it->second;
  } else {
    for (const catalog::ModuleWords& row : catalog::ModuleKeywords()) {
      if (std::find(row.modules.begin(), row.modules.end(), module) == row.modules.end()) continue;
      for (std::string_view key : row.keys) {
        // Several rows may name the same module and share keys; keeping the first occurrence
        // preserves row order, which also decides the label below.
        if (std::find(c.Aliases.begin(), c.Aliases.end(), key) == c.Aliases.end()) c.Aliases.emplace_back(key);
      }
    }
  }
  c.Label = module;
  // Aliases are tried in order, so for a module with the aliases "quote", "报价" and "单价" the label
  // becomes "报价".
  for (const std::string& a : c.Aliases) {
    if (core::text::containsHan(a)) {
      c.Label = a;
      break;
    }
  }
  if (auto it = tb.apiCapHints.find(module); it != tb.apiCapHints.end()) c.Prompt = it->second;
  return c;
}

struct Catalogue {
  std::vector<Capability> caps;
  std::unordered_map<std::string, std::string> toolIndex;  // tool → first capability holding it
};

const Catalogue& catalogue() {
  // The magic static is the once-guard: the first caller builds it, others
  // wait, and nobody changes it afterwards.
  static const Catalogue cat = [] {
    Catalogue c;
    for (const localDef& d : localCapDefs()) {
      c.caps.push_back({.Name = std::string(d.name),
                        .Label = std::string(d.label),
                        .Aliases = d.aliases,
                        .Tools = localToolsOf(d.name),
                        .Exec = std::string(work::kWhoLocal),
                        .Prompt = std::string(d.prompt)});
    }
    // std::map keeps the modules in ascending byte order.
    for (auto& [module, tools] : apiToolsByModule()) c.caps.push_back(apiCap(module, std::move(tools)));
    for (Capability& s : swapCapDefs()) c.caps.push_back(std::move(s));
    // The index is filled after all three sources are in place. emplace leaves an existing key
    // alone, so a tool held by two capabilities stays with the earlier one; assigning through the
    // subscript would hand it to the later one.
    for (const Capability& cap : c.caps) {
      for (const std::string& t : cap.Tools) c.toolIndex.emplace(t, cap.Name);
    }
    return c;
  }();
  return cat;
}

}  // namespace

const std::vector<Capability>& Capabilities() { return catalogue().caps; }

// The lookup is exact, so the caller must pass the tool name as the catalogue writes it; a miss is
// an empty string, not an error.
std::string CapabilityOfTool(std::string_view tool) {
  const auto& idx = catalogue().toolIndex;
  auto it = idx.find(std::string(tool));
  return it == idx.end() ? std::string() : it->second;
}

const Capability* exactCapability(std::string_view text) {
  const std::string_view t = core::text::trim(text);
  if (t.empty()) return nullptr;
  const std::string lowered = core::text::lower(t);
  // Name and label are tested together for each entry, so an earlier entry's label beats a later
  // entry's name. Only the name side ignores case: a label containing Latin letters must be typed
  // as written.
  for (const Capability& c : Capabilities()) {
    if (lowered == c.Name || t == c.Label) return &c;
  }
  return nullptr;
}

const Capability* FindCapability(std::string_view text) {
  const std::string_view t = core::text::trim(text);
  if (t.empty()) return nullptr;
  // Exact matches must be settled before the alias scan; otherwise a long alias of another
  // capability could win over a text that is precisely a name or label.
  if (const Capability* c = exactCapability(t)) return c;
  const std::string lowered = core::text::lower(t);
  const Capability* best = nullptr;
  size_t bestLen = 0;
  for (const Capability& c : Capabilities()) {
    for (const std::string& a : c.Aliases) {
      if (!moduleKeyHit(t, lowered, a)) continue;
      // Only a strictly longer alias takes the place: on a tie the first in
      // catalogue order keeps it.
      if (const size_t n = core::text::count(a); !best || n > bestLen) {
        best = &c;
        bestLen = n;
      }
    }
  }
  return best;
}

// Labels and aliases do not count here, so "改页面" is not valid although FindCapability resolves it;
// use CanonicalCapName first when the text may be either.
bool ValidCapability(std::string_view text) {
  const std::string name = core::text::lower(core::text::trim(text));
  const auto& caps = Capabilities();
  return std::any_of(caps.begin(), caps.end(), [&](const Capability& c) { return c.Name == name; });
}

std::string CanonicalCapName(std::string_view text) {
  const std::string lowered = core::text::lower(core::text::trim(text));
  if (lowered.empty()) return "";
  // The whole catalogue is checked for names and labels before any alias, so an alias never
  // shadows a later entry's name. " EDIT " thus reaches the page-edit entry through its alias
  // "edit" only if no name or label equals it.
  if (const Capability* c = exactCapability(text)) return c->Name;
  for (const Capability& c : Capabilities()) {
    for (const std::string& a : c.Aliases) {
      if (core::text::lower(a) == lowered) return c.Name;
    }
  }
  return "";
}

std::string CapPrompt(const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  for (const std::string& name : names) {
    for (const Capability& c : Capabilities()) {
      // Names are compared as given, without trimming or folding, so they should already be
      // catalogue names. Unknown ones are skipped silently, and a name passed twice yields two
      // lines.
      if (c.Name != name) continue;
      std::string line = "- " + c.Name + "（" + c.Label + "）";
      if (!c.Prompt.empty()) line += "：" + c.Prompt;
      lines.push_back(std::move(line));
    }
  }
  if (lines.empty()) return "";
  return "# 当前能力\n" + kernel::text::join(lines, "\n") +
         "\n缺能力时调 listtools（group 填能力名或中文说法）申请加载，不要猜工具名。";
}

std::string CapabilityTable() {
  std::vector<std::string> local, api, swap;
  for (const Capability& c : Capabilities()) {
    std::string entry = c.Name + "（" + c.Label + "）";
    // Entries are sorted by executor role, and whatever is neither local nor back-office lands in
    // the swap line, so a capability with a new role would appear there. Each heading is printed
    // even when its group is empty.
    if (c.Exec == work::kWhoLocal) {
      local.push_back(std::move(entry));
    } else if (c.Exec == work::kWhoAPI) {
      api.push_back(std::move(entry));
    } else {
      swap.push_back(std::move(entry));
    }
  }
  return "本地：" + kernel::text::join(local, "、") + "\n后台：" + kernel::text::join(api, "、") + "\n换角色：" +
         kernel::text::join(swap, "、");
}

}  // namespace tevako::kernel::tool::capability
