/*
 * Records capabilities as loaded for the running work item and words the replies, including the
 * JSON refusals. loadCap checks the limit, then the role, and only then writes: first to the Env,
 * then through noteItemLoaded to the saved work list. capLoadCount joins both records, so a load
 * remembered from an earlier turn still counts against the limit.
 */
#include "kernel/tool/capability/load.h"

#include <algorithm>
#include <set>

#include "core/json.h"
#include "core/text.h"
#include "kernel/text/strings.h"
#include "kernel/tool/capability/infer.h"
#include "kernel/tool/work.h"

namespace tevako::kernel::tool::capability {

namespace {

// Members in this order, as the executor hands the object back verbatim.
std::string limitRefusal() {
  core::json::Writer w;
  w.beginObject();
  w.key("status").string("failed");
  w.key("reason").string("no_capability");
  w.key("say").string("本项已加载 " + std::to_string(kLoadLimit) + " 次能力，不能再加。请交回上一层拆项或重出做法。");
  w.endObject();
  return w.take();
}

// Members in ascending key order, as the encoder writes a map.
std::string needRefusal(const Capability& cap) {
  core::json::Writer w;
  w.beginObject();
  w.key("needs").beginArray().string(cap.Name).endArray();
  w.key("reason").string("need_capability");
  w.key("say").string("当前执行者没有「" + cap.Label + "」能力。请立即原样交回这段 JSON，程序会按新能力重组执行者续做本项。");
  w.key("status").string("failed");
  w.endObject();
  return w.take();
}

// The generic executor also runs local and api capabilities; the local and api roles run only
// their own.
bool runs(std::string_view role, const Capability& cap) {
  if (cap.Exec == role) return true;
  return role == work::kWhoExec && (cap.Exec == work::kWhoLocal || cap.Exec == work::kWhoAPI);
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::string loadCap(Env& e, std::string_view role, const Capability& cap) {
  // Example: CapLoaded holds a and b, the item holds b and c. The count is 3, so d is refused,
  // while a, b and c pass because they are already held.
  if (!e.CapLoaded.contains(cap.Name) && !contains(itemLoaded(&e), cap.Name) && capLoadCount(&e) >= kLoadLimit) {
    return limitRefusal();
  }
  if (!runs(role, cap)) {
    // Nothing is added to CapLoaded on this path, so a capability handed to another executor uses
    // up none of this item's limit.
    if (!contains(e.NeedCaps, cap.Name)) e.NeedCaps.push_back(cap.Name);
    return needRefusal(cap);
  }
  e.CapLoaded.insert(cap.Name);
  if (cap.Exec == work::kWhoAPI) e.APILoaded.insert(cap.Tools.begin(), cap.Tools.end());
  noteItemLoaded(&e, cap.Name);

  const std::vector<llm::ToolSpec> specs = ExecBoundSpecs();
  std::vector<std::string> lines;
  for (const std::string& tool : cap.Tools) {
    auto it = std::find_if(specs.begin(), specs.end(), [&](const llm::ToolSpec& s) { return s.Name == tool; });
    // A tool without a spec among the bound ones gets no line in the reply, though its capability
    // is still loaded.
    if (it != specs.end()) lines.push_back(tool + " — " + core::text::cut(it->Desc, 50));
  }
  return "已加载能力 " + cap.Name + "（" + cap.Label + "），下一步可直接调用：\n" + kernel::text::join(lines, "\n");
}

void noteItemLoaded(Env* e, std::string_view name) {
  if (!e || !e->State) return;
  work::WorkList list = liveWork(e);
  const int at = list.CurrentIndex();
  // A negative index means no current item; it must be ruled out before the cast to an unsigned
  // index below.
  if (at < 0) return;
  std::vector<std::string>& loaded = list.Items[static_cast<size_t>(at)].Loaded;
  // Returning here keeps a repeated load from raising the version and saving an unchanged list.
  if (contains(loaded, name)) return;
  loaded.emplace_back(name);
  // The load already holds through CapLoaded; a list that cannot be saved
  // only loses the memory of it for later turns.
  (void)keepWork(e, std::move(list.Items), list.Version + 1, list.WorkID);
}

std::vector<std::string> itemLoaded(const Env* e) {
  if (!e || !e->State) return {};
  return CurrentWork(e).Loaded;
}

int capLoadCount(const Env* e) {
  if (!e) return 0;
  // A set, so a name held in both records counts once.
  std::set<std::string> names(e->CapLoaded.begin(), e->CapLoaded.end());
  for (std::string& n : itemLoaded(e)) names.insert(std::move(n));
  return static_cast<int>(names.size());
}

bool looksToolIdent(std::string_view text) {
  const std::string_view t = core::text::trim(text);
  // "page-edit" passes; "page edit" fails for its blank, and a text with a Han character is taken
  // as a phrase.
  if (t.empty() || core::text::containsHan(t)) return false;
  return t.find_first_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace tevako::kernel::tool::capability
