/*
 * Chooses which tools the api and local agents are offered at a model call. The api side builds
 * up: APIWorkItem supplies the task, pickAPINames ranks candidate names, PickAPISpecs turns them
 * into a capped list of specs, and NarrowAPINames adds what capabilities and the Env have loaded.
 * The local side cuts down: it starts from the full local table, drops the writes when the item
 * reads as read-only, then adds loaded capabilities. Both sides take their state from the Env and
 * the live work list and change neither.
 */
#include "kernel/tool/capability/pick.h"

#include <algorithm>

#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/routing/reroute.h"
#include "kernel/text/strings.h"
#include "kernel/tool/api_catalog.h"
#include "kernel/tool/capability/capability.h"
#include "kernel/tool/capability/infer.h"
#include "kernel/tool/capability/modules.h"
#include "kernel/tool/local_specs.h"
#include "kernel/tool/work.h"

namespace tevako::kernel::tool::capability {

namespace {

using kernel::text::join;

bool has(std::string_view text, std::initializer_list<std::string_view> words) { return containsAny(text, words); }

// The rank of a function's verb: lower comes first.
int verbRank(std::string_view name, bool save, bool del, bool create) {
  if (name.starts_with("list")) return 0;
  if (name.starts_with("get")) return 2;
  // A verb the text asks for moves up to 1, between list (0) and get (2). Unasked, it falls behind
  // unknown verbs (4), with update at 5, create at 6 and delete at 7.
  if (name.starts_with("update") || name.starts_with("save") || name.starts_with("set")) return save ? 1 : 5;
  if (name.starts_with("delete") || name.starts_with("clear")) return del ? 1 : 7;
  if (name.starts_with("create")) return create ? 1 : 6;
  return 4;
}

// Adds a capability's tools when `name` is exactly its Name and it runs on
// executor `exec`.
void addCapTools(std::set<std::string>& out, const std::string& name, std::string_view exec) {
  const Capability* c = FindCapability(name);
  // The name comparison refuses a capability that was found under anything but its exact Name.
  if (c && c->Name == name && c->Exec == exec) out.insert(c->Tools.begin(), c->Tools.end());
}

void addSpec(std::vector<llm::ToolSpec>& out, const llm::ToolSpec* s) {
  if (!s) return;
  const bool present =
      std::any_of(out.begin(), out.end(), [&](const llm::ToolSpec& o) { return o.Name == s->Name; });
  if (!present) out.push_back(*s);
}

void addAPISpec(std::vector<llm::ToolSpec>& out, std::string_view name) {
  // A name without a catalogue row adds nothing. This is what filters out the plain words that
  // pickModuleTools lets through.
  if (const apiFn* row = findAPI(name)) {
    const llm::ToolSpec s = apiToolSpec(*row);
    addSpec(out, &s);
  }
}

// readartifact and listtools, with the texts of the local table.
void addResident(std::vector<llm::ToolSpec>& out) {
  addSpec(out, findLocalSpec(catalog::kReadArtifact));
  addSpec(out, findLocalSpec(catalog::kListTools));
}

}  // namespace

std::vector<std::string> pickAPINames(const work::WorkItem& item) {
  // The full text keeps file targets, for spelled-out function names and verbs; the module text
  // below leaves them out, so that a file name does not choose a module.
  const std::string full = join({item.What, item.Goal, join(item.Targets, " "), join(item.Inputs, " ")}, " ");
  const std::string moduleText =
      apiModuleText(item.What + " " + item.Goal + " " + join(item.Inputs, " "), item.Targets);
  std::vector<std::string> wanted = apiModulesOf(moduleText);
  if (wanted.empty()) {
    for (std::string_view m : defaultModules()) wanted.emplace_back(m);
  }
  return pickModuleTools(full, apiToolsByModule(), wanted);
}

std::vector<std::string> pickModuleTools(std::string_view text,
                                         const std::map<std::string, std::vector<std::string>>& byModule,
                                         const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  // A function the text spells out is wanted whatever its module.
  for (const std::string& w : kernel::text::fields(core::text::lower(text))) {
    // The words are not checked against the catalogue here, so "checklist" passes too; addAPISpec
    // drops it later if no function has that name.
    const bool verb = w.find("list") != std::string::npos || w.find("save") != std::string::npos ||
                      w.find("delete") != std::string::npos;
    if (verb && taken.insert(w).second) out.push_back(w);
  }

  std::vector<std::string> order;
  for (std::string_view m : modulePriority()) {
    if (std::find(wanted.begin(), wanted.end(), m) != wanted.end()) order.emplace_back(m);
  }
  // Modules outside the priority list are sorted by name, so the result does not depend on the
  // order in which the text named them.
  std::vector<std::string> rest;
  for (const std::string& m : wanted) {
    if (std::find(order.begin(), order.end(), m) == order.end() &&
        std::find(rest.begin(), rest.end(), m) == rest.end()) {
      rest.push_back(m);
    }
  }
  std::sort(rest.begin(), rest.end());
  order.insert(order.end(), rest.begin(), rest.end());

  // Fewer modules get a larger share each, so one module can offer its
  // writes as well as its reads.
  const size_t share = order.size() <= 2 ? 6 : 4;
  std::vector<std::vector<std::string>> lists;
  for (const std::string& m : order) {
    auto it = byModule.find(m);
    // A module without functions still gets an empty list, which the interleaving below simply
    // passes over.
    lists.push_back(it == byModule.end() ? std::vector<std::string>{} : shrinkModule(text, it->second, share));
  }
  // Takes the best name of each module, then the second of each, so {a1, a2} and {b1} give a1, b1,
  // a2. Four full lists of 4 make 16 names; a cut at 11 then costs each module its weakest names
  // instead of dropping the last module whole.
  for (size_t p = 0; p < share; ++p) {
    for (const auto& l : lists) {
      if (p < l.size() && taken.insert(l[p]).second) out.push_back(l[p]);
    }
  }
  return out;
}

std::vector<std::string> shrinkModule(std::string_view text, const std::vector<std::string>& names, size_t n) {
  const std::string t = core::text::lower(text);
  const bool save = has(t, {"发布", "更新", "保存", "改", "上线", "save", "update", "publish"});
  const bool del = has(t, {"删", "delete", "清空"});
  const bool create = has(t, {"新建", "创建", "新增", "添加", "create"});
  std::vector<std::string> out = names;
  // Stability keeps catalogue order among equal ranks. For "更新页面", getpage, updatepage, listpages
  // and deletepage rank 2, 1, 0 and 7, so n = 2 keeps listpages and updatepage.
  std::stable_sort(out.begin(), out.end(), [&](const std::string& a, const std::string& b) {
    return verbRank(a, save, del, create) < verbRank(b, save, del, create);
  });
  // With n = 0 the names are only sorted, not cut.
  if (n > 0 && n < out.size()) out.resize(n);
  return out;
}

std::vector<llm::ToolSpec> PickAPISpecs(const work::WorkItem& item) {
  std::vector<llm::ToolSpec> out;
  for (const std::string& name : pickAPINames(item)) {
    // Counts specs, not names, so a word that is no function does not use up a slot.
    if (out.size() >= kPickedFunctions) break;
    addAPISpec(out, name);
  }
  // The uploads stay on hand for every api item: an attachment in the
  // user's message may have to go up whatever the item is about.
  addAPISpec(out, catalog::kUploadImage);
  addAPISpec(out, catalog::kUploadFile);
  addResident(out);
  // 11 picks, 2 uploads and 2 resident tools just reach 15. If one of these numbers grows, the cut
  // hits the end of the list first, where readartifact and listtools stand.
  if (out.size() > kPickedSpecsMax) out.resize(kPickedSpecsMax);
  return out;
}

work::WorkItem APIWorkItem(const Env* e) {
  if (!e || !e->State) return {};
  if (!e->DirectDispatch) {
    work::WorkItem merged = routing::OpenItemsOf(liveWork(e), work::kWhoAPI);
    // An empty Who means the merge found no open api item, and the user's words serve as the task
    // instead.
    if (!merged.Who.empty()) return merged;
  }
  work::WorkItem item;
  item.What = std::string(core::text::trim(e->User + " " + e->State->PendingPlan));
  return item;
}

std::set<std::string> NarrowAPINames(const Env* e, std::string_view text) {
  work::WorkItem item = APIWorkItem(e);
  // The extra text joins the task before the pick, so it can name modules, verbs and functions
  // like the item's own words.
  item.What = std::string(core::text::trim(item.What + " " + core::text::cut(text, kItemTextMax)));
  std::set<std::string> out;
  for (const llm::ToolSpec& s : PickAPISpecs(item)) out.insert(s.Name);
  // Capability tools and APILoaded come after the pick, so they do not count against its limit of
  // 15.
  for (const std::string& name : item.Needs) addCapTools(out, name, work::kWhoAPI);
  for (const std::string& name : item.Loaded) addCapTools(out, name, work::kWhoAPI);
  if (e) out.insert(e->APILoaded.begin(), e->APILoaded.end());
  return out;
}

std::vector<llm::ToolSpec> APIBoundSpecs() {
  std::vector<llm::ToolSpec> out;
  for (const apiFn& row : apiCatalog()) addAPISpec(out, row.Name);
  addResident(out);
  return out;
}

bool localReadOnly(std::string_view text) {
  if (text.empty()) return false;
  // A write word outweighs any read-only word: "查看并改标题" holds both "查看" and "改" and is not
  // read-only.
  return has(text, {"只读", "核对", "查看", "确认无残留", "读一下"}) &&
         !has(text, {"写", "改", "换", "删", "恢复", "覆盖", "新建", "write", "replace", "delete", "restore"});
}

std::set<std::string> localWriteTools() {
  std::set<std::string> out;
  for (std::string_view name : catalog::NamesOf(catalog::Family::kLocal)) {
    const catalog::Tool* t = catalog::Find(name);
    if (!t || t->readOnly) continue;
    // The portrait group is tested separately, so its writing tools are withheld even without the
    // kStepWrite mark.
    if (t->has(catalog::kStepWrite) || t->group == kCapPortrait) out.emplace(name);
  }
  return out;
}

std::vector<llm::ToolSpec> PickLocalSpecs(const work::WorkItem& item) {
  const auto all = localSpecs();
  std::vector<llm::ToolSpec> out(all.begin(), all.end());
  // Only task and goal are judged, not targets or inputs. An empty item gives a single blank,
  // which holds no read-only word, so it keeps the full table.
  if (localReadOnly(core::text::lower(item.What + " " + item.Goal))) {
    const std::set<std::string> writes = localWriteTools();
    std::erase_if(out, [&](const llm::ToolSpec& s) { return writes.contains(s.Name); });
  }
  return out;
}

work::WorkItem currentLocalItem(const Env* e) {
  if (!e || !e->State || e->DirectDispatch) return {};
  return CurrentWork(e);
}

std::set<std::string> LocalToolNames(const Env* e) {
  work::WorkItem item = currentLocalItem(e);
  // Another agent's item must not narrow the local tools; resetting it also discards its Loaded
  // list.
  if (item.Who != work::kWhoLocal) item = {};
  std::set<std::string> out;
  for (const llm::ToolSpec& s : PickLocalSpecs(item)) out.insert(s.Name);
  // Loaded capabilities are added after the read-only filter, so they can bring back a write tool
  // it removed.
  for (const std::string& name : item.Loaded) addCapTools(out, name, work::kWhoLocal);
  if (e) {
    for (const std::string& name : e->CapLoaded) addCapTools(out, name, work::kWhoLocal);
  }
  return out;
}

}  // namespace tevako::kernel::tool::capability
