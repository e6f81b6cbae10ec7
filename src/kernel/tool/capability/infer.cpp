/*
 * Derives from a work item which capabilities it needs, and from those which tool names an
 * executor sees. InferCaps reads the item's wording, ItemCaps merges that with declared and loaded
 * names under a limit, and CapToolNames expands the result into tools; ExecToolNames runs this
 * chain for the exec executor. ExecBoundSpecs stands apart and gathers the full tool specs from
 * the local table and the back-office catalogue.
 */
#include "kernel/tool/capability/infer.h"

#include <algorithm>

#include "core/regex.h"
#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/text/strings.h"
#include "kernel/tool/capability/capability.h"
#include "kernel/tool/capability/modules.h"
#include "kernel/tool/local_specs.h"
#include "kernel/tool/tables.h"
#include "kernel/tool/work.h"

namespace tevako::kernel::tool::capability {

namespace {

using kernel::text::join;

// Keeps the order of first appearance. ItemCaps depends on it, because names late in the list are
// the ones its limit drops.
void addOnce(std::vector<std::string>& list, std::string_view name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.emplace_back(name);
}

bool has(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// A need or loaded name that ItemCaps keeps: a capability named exactly,
// whose tools an executor runs.
bool directName(std::string_view name) { return ValidCapability(name) && isDirectCap(name); }

}  // namespace

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

std::vector<std::string> InferCaps(const work::WorkItem& item) {
  const Tables& tb = tables();
  // Fields are joined with spaces so that the end of one and the start of the next cannot run
  // together into a false keyword.
  const std::string text =
      join({item.What, item.Goal, item.DoneWhen, join(item.Targets, " "), join(item.Inputs, " ")}, " ");
  std::vector<std::string> caps;
  // A filled TargetFile counts as a page even when the wording mentions none.
  if (core::partialMatch(tb.CapSiteFile, text) || !core::text::trim(item.TargetFile).empty()) {
    addOnce(caps, kCapPageRead);
    // An edit verb alone says nothing about files: "改报价" is back-office
    // work. Only beside a page does it ask for the page tools.
    if (containsAny(text, {"写", "改", "换", "删", "替换", "新建", "新增", "添加", "恢复", "覆盖", "更新", "插入", "调整",
                           "去掉"})) {
      addOnce(caps, kCapPageEdit);
    }
  }
  // A web address is enough by itself; the listed words catch layout and screenshot work that
  // gives no address.
  if (core::partialMatch(tb.CapWebAddress, text) || containsAny(text, {"排版", "截图", "浏览器", "参考网站"})) {
    addOnce(caps, kCapBrowse);
  }
  if (containsAny(text, {"画像"})) addOnce(caps, kCapPortrait);
  if (containsAny(text, {"重命名", "改名", "新建目录", "建目录", "删除文件"})) addOnce(caps, kCapFileManage);
  if (containsAny(text, {"转成md", "转成MD", "转成 md", "转成 markdown", "转成markdown", "转成 Markdown", "转成Markdown",
                         "json转md"})) {
    addOnce(caps, kCapPageEdit);
  }
  if (containsAny(text, {"powershell", "PowerShell", "pwsh", "runps"})) addOnce(caps, kCapShell);

  // Targets are left out here because apiModuleText receives them as a separate argument.
  const std::string moduleText = join({item.What, item.Goal, item.DoneWhen, join(item.Inputs, " ")}, " ");
  for (const std::string& m : apiModulesOf(apiModuleText(moduleText, item.Targets))) {
    // A module name that is no capability is skipped, since nothing could be loaded for it.
    if (ValidCapability(m)) addOnce(caps, m);
  }
  return caps;
}

// Letter case is ignored, but the text must otherwise equal the name: text that FindCapability
// resolves to a differently spelled capability fails the comparison.
bool isDirectCap(std::string_view text) {
  const Capability* c = FindCapability(text);
  return c && core::text::lower(text) == c->Name && (c->Exec == work::kWhoLocal || c->Exec == work::kWhoAPI);
}

// Order sets priority: declared needs come before inferred ones, so the limit cuts guesses first.
// Names already loaded are added after the limit and are not cut by it.
std::vector<std::string> ItemCaps(const std::set<std::string>* loaded, const work::WorkItem& item) {
  std::vector<std::string> caps;
  for (const std::string& need : item.Needs) {
    if (directName(need)) addOnce(caps, core::text::lower(need));
  }
  for (const std::string& name : InferCaps(item)) addOnce(caps, name);

  // The limit keeps the prompt and the tool list small; page-read rides
  // free beside page-edit, since editing a page means reading it first.
  const bool edit = has(caps, kCapPageEdit);
  std::vector<std::string> kept;
  size_t counted = 0;
  // With a limit of two, for example, the list A, page-edit, page-read, B keeps the first three
  // and drops B, because page-read is not counted. Without page-edit, page-read uses up a place
  // like any other name.
  for (std::string& name : caps) {
    if (edit && name == kCapPageRead) {
      kept.push_back(std::move(name));
    } else if (counted < kItemCapLimit) {
      kept.push_back(std::move(name));
      ++counted;
    }
  }
  // An item that declares and implies nothing still gets the page tools, so its executor does not
  // start empty-handed.
  if (kept.empty()) kept = {std::string(kCapPageRead), std::string(kCapPageEdit)};

  for (const std::string& name : item.Loaded) {
    if (directName(name)) addOnce(kept, core::text::lower(name));
  }
  if (loaded) {
    for (const std::string& name : *loaded) addOnce(kept, name);
  }
  return kept;
}

// Reading artifacts and listing tools are granted whatever the names are, so even an empty list
// leaves a way to look for more. Unknown names add nothing.
std::set<std::string> CapToolNames(const std::vector<std::string>& names) {
  std::set<std::string> out{std::string(catalog::kReadArtifact), std::string(catalog::kListTools)};
  for (const std::string& name : names) {
    for (const Capability& c : Capabilities()) {
      if (c.Name == name) out.insert(c.Tools.begin(), c.Tools.end());
    }
  }
  return out;
}

std::vector<llm::ToolSpec> ExecBoundSpecs() {
  std::vector<llm::ToolSpec> out;
  std::set<std::string> taken;
  // The first spec under a name wins, so the local table takes precedence over a back-office
  // function of the same name.
  auto add = [&](const llm::ToolSpec& s) {
    if (taken.insert(s.Name).second) out.push_back(s);
  };
  // listtools comes last, after the back-office functions.
  for (const llm::ToolSpec& s : localSpecs()) {
    if (s.Name != catalog::kListTools) add(s);
  }
  for (const apiFn& row : apiCatalog()) add(apiToolSpec(row));
  // The local table holds both with the texts every executor reads.
  if (const llm::ToolSpec* s = findLocalSpec(catalog::kReadArtifact)) add(*s);
  if (const llm::ToolSpec* s = findLocalSpec(catalog::kListTools)) add(*s);
  return out;
}

ExecTools ExecToolNames(const Env* e, std::string_view text) {
  work::WorkItem item;
  if (e && e->State && !e->DirectDispatch) {
    // The current item is used only when it belongs to the exec executor. Otherwise `item` keeps
    // an empty Who, which the next step reads as a sign to build an item from the text.
    if (work::WorkItem cur = CurrentWork(e); cur.Who == work::kWhoExec) item = std::move(cur);
  }
  // Only What is filled, so the capabilities come from keywords in the shortened text, plus
  // whatever the Env has loaded.
  if (item.Who.empty()) item.What = core::text::cut(text, kItemTextMax);
  ExecTools out;
  out.Caps = ItemCaps(e ? &e->CapLoaded : nullptr, item);
  out.Names = CapToolNames(out.Caps);
  return out;
}

}  // namespace tevako::kernel::tool::capability
