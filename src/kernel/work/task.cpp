/*
 * Builds the text an executor or the planning agent reads from a work list, and puts reported
 * results back into such a list. itemYield decides whether an item has anything to hand on;
 * directPrior gathers those yields, TaskPayload merges them into the task, and WorkPrompt wraps
 * the task of the current item in instructions. In the other direction StampItemYield stores a
 * report on its item, but the report travels only once the item's status is done or fail, which
 * nothing here sets. Only StampItemYield changes its caller's list; CarryWorkYield works on a
 * copy.
 */
#include "kernel/work/task.h"

#include "core/json.h"
#include "core/text.h"
#include "kernel/text/json_fields.h"
#include "kernel/work/brief.h"
#include "kernel/work/internal/counts.h"
#include "kernel/work/worktext.h"

namespace tevako::kernel::work {

using namespace text;
using namespace internal;

namespace {

using core::json::Writer;

// Entries of a yield's lists that are not paths: the rest of a long list of
// record ids would only crowd the task.
constexpr int kYieldListMax = 32;

void writePrior(Writer& w, const PriorEntry& p) {
  w.beginObject();
  w.key("id").string(p.ID);
  optString(w, "progress", p.Progress);
  optList(w, "changed", p.Changed);
  optList(w, "refs", p.Refs);
  w.endObject();
}

bool taken(const std::vector<PriorEntry>& prior, std::string_view id) {
  for (const PriorEntry& p : prior) {
    if (p.ID == id) return true;
  }
  return false;
}

}  // namespace

// Paths go in front of the other entries, so the input order holds only within each group. The
// limit counts the others alone: with limit 1, the entries r1, P, r2, where only P is path-like,
// give P, r1.
std::vector<std::string> capWorkList(const std::vector<std::string>& list, int limit) {
  std::vector<std::string> paths, others;
  for (const std::string& raw : list) {
    std::string s(core::text::trim(raw));
    if (s.empty()) continue;
    if (workYieldPath(s)) {
      paths.push_back(std::move(s));
    } else if (limit < 0 || others.size() < static_cast<size_t>(limit)) {
      others.push_back(std::move(s));
    }
  }
  paths.insert(paths.end(), others.begin(), others.end());
  return paths;
}

std::optional<PriorEntry> itemYield(const WorkItem& item) {
  if (!itemStatusIs(item, kStatusDone) && !itemStatusIs(item, kStatusFail)) return std::nullopt;
  PriorEntry y{item.ID, item.Progress, capWorkList(item.Changed, kYieldListMax), capWorkList(item.Refs, kYieldListMax)};
  // Tested after the capping, so lists made of blank entries count as empty too.
  if (core::text::trim(y.Progress).empty() && y.Changed.empty() && y.Refs.empty()) return std::nullopt;
  return y;
}

std::optional<PriorEntry> latestWorkYield(const WorkList& list) {
  for (auto it = list.Items.rbegin(); it != list.Items.rend(); ++it) {
    if (auto y = itemYield(*it)) return y;
  }
  return std::nullopt;
}

std::vector<PriorEntry> directPrior(const WorkList& list, const WorkItem& item) {
  std::vector<PriorEntry> prior;
  // Every candidate passes through here, so an ID enters once and keeps the place of its first
  // offer; dependencies therefore stay ahead of the neighbour offered later.
  auto offer = [&](const std::optional<PriorEntry>& y) {
    if (y && !y->ID.empty() && y->ID != item.ID && !taken(prior, y->ID)) prior.push_back(*y);
  };
  for (const std::string& dep : item.DependsOn) {
    if (const WorkItem* d = list.byID(dep)) offer(itemYield(*d));
  }
  // Finds the item's position by ID; an item that is not in the list gets its dependencies' yields
  // only.
  for (size_t i = 0; i < list.Items.size(); ++i) {
    if (list.Items[i].ID != item.ID) continue;
    // Only the nearest earlier yield: what came before it has been carried
    // on by that item already.
    for (size_t j = i; j-- > 0;) {
      // The scan ends at the first yield found, even when offer drops it as a repeat. With yields
      // on t1 and t2, a t3 that depends on t2 gets t2 alone; one that depends on t1 gets t1, then
      // t2.
      if (auto y = itemYield(list.Items[j])) {
        offer(y);
        break;
      }
    }
    break;
  }
  return prior;
}

std::string TaskPayload(const WorkList& list, const WorkItem& item) {
  if (core::text::trim(item.Who).empty() && core::text::trim(item.What).empty()) return "";
  const std::string goal(core::text::trim(item.Goal));
  // A copy, so the prior yields widen this task's inputs without being stored on the item.
  std::vector<std::string> inputs = item.Inputs;
  const std::vector<PriorEntry> prior = directPrior(list, item);
  for (const PriorEntry& p : prior) {
    for (const std::string& r : p.Refs) appendUniqueStr(inputs, r);
    for (const std::string& c : p.Changed) appendUniqueStr(inputs, c);
  }
  std::vector<std::string> needs;
  for (const std::string& n : item.Needs) appendUniqueStr(needs, n);
  for (const std::string& n : item.Loaded) appendUniqueStr(needs, n);

  Writer w;
  w.beginObject();
  w.key("id").string(item.ID);
  w.key("who").string(item.Who);
  w.key("target_file").string(itemTargetFile(item));
  w.key("what").string(item.What);
  optString(w, "goal", goal.empty() ? item.What : goal);
  optList(w, "targets", item.Targets);
  optString(w, "done_when", item.DoneWhen);
  optList(w, "inputs", inputs);
  optList(w, "constraints", item.Constraints);
  optList(w, "needs", needs);
  if (!prior.empty()) {
    w.key("prior").beginArray();
    for (const PriorEntry& p : prior) writePrior(w, p);
    w.endArray();
  }
  w.endObject();
  return w.take();
}

void StampItemYield(WorkList& list, std::string_view id, std::string_view progress,
                    const std::vector<std::string>& changed, const std::vector<std::string>& refs) {
  // The blank test trims, but the match below is exact: the id must be passed as the item stores
  // it.
  if (core::text::trim(id).empty()) return;
  const std::vector<std::string> withFiles = withWriteRefs(changed, refs);
  for (WorkItem& it : list.Items) {
    if (it.ID != id) continue;
    if (std::string p = clipProgress(progress); !p.empty()) it.Progress = std::move(p);
    // Stored paths come first and the new ones are added, so a second report extends the first
    // instead of replacing it; the refs below work the same way.
    std::vector<std::string> allChanged = it.Changed;
    allChanged.insert(allChanged.end(), changed.begin(), changed.end());
    it.Changed = cleanWorkPaths(allChanged);
    std::vector<std::string> allRefs = it.Refs;
    allRefs.insert(allRefs.end(), withFiles.begin(), withFiles.end());
    it.Refs = cleanWorkRefs(allRefs);
    const std::vector<std::string> newRefs = it.Refs;  // seeding may touch the list's items
    seedNextInputs(list, id, newRefs);
    return;
  }
}

// Ids are compared trimmed. Against an old list of t1 and t2, a new one of t2 and t3 continues it,
// one of t8 alone does not.
bool SharesItemID(const WorkList& oldList, const WorkList& newList) {
  std::vector<std::string_view> oldIDs;
  for (const WorkItem& it : oldList.Items) {
    if (std::string_view id = core::text::trim(it.ID); !id.empty()) oldIDs.push_back(id);
  }
  if (oldIDs.empty()) return false;
  bool anyID = false;
  for (const WorkItem& it : newList.Items) {
    const std::string_view id = core::text::trim(it.ID);
    if (id.empty()) continue;
    anyID = true;
    for (std::string_view o : oldIDs) {
      if (o == id) return true;
    }
  }
  return !anyID;
}

WorkList CarryWorkYield(const WorkList& oldList, WorkList newList) {
  const std::optional<PriorEntry> y = latestWorkYield(oldList);
  if (!y) return newList;
  // Without a current item there is nowhere to put the yield, and the new list goes back
  // unchanged.
  const int c = newList.CurrentIndex();
  if (c < 0) return newList;
  WorkItem& cur = newList.Items[c];
  for (const std::string& r : y->Refs) appendUniqueStr(cur.Inputs, r);
  for (const std::string& ch : y->Changed) appendUniqueStr(cur.Inputs, ch);
  if (!core::text::trim(y->Progress).empty()) appendUniqueStr(cur.Constraints, "上一步 " + y->ID + "：" + y->Progress);
  return newList;
}

std::string WorkPrompt(std::string_view encodedList) {
  const WorkList list = DecodeWorkList(encodedList);
  if (list.Items.empty()) {
    return "当前没有待办。交给修改计划的任务必须先调用 setworklist 写入当前会话的工件/chat/<work_id>/清单.md"
           "（定时任务写工件/job/<work_id>/清单.md），写入成功后立即按清单当前项调用对应执行角色，不要只拆单不派工。";
  }
  const std::string header = "待办进度：" + countsText(list);
  const int c = list.CurrentIndex();
  // A current item with an empty Who is not dispatched; control falls through to the texts below.
  if (c >= 0 && !list.Items[c].Who.empty()) {
    return header + "\n本轮只办这一项（按 task JSON，不要从长文里另猜路径）：\n" + TaskPayload(list, list.Items[c]) +
           "\n禁止把整张清单塞给一次执行。task.prior 带上一步的进展、改动路径和标识（完成或失败都带）。"
           "成功后 donework，可带一句 progress，不要在 progress 里列路径。失败 failwork。"
           "还有下一项就继续派，不要交回等用户说继续。函数结果会带回下一项。做到限额或需要用户决定再交回。";
  }
  if (!list.HasPending()) {
    return header + "\n已没有未完成项。不要再派执行，交回接待说明结果。需要重做失败项时重新 setworklist。";
  }
  // Reached when items are still pending but none was dispatched; the fixed sentence stands in
  // when no blocking failure is described.
  const std::string blocked = describeBlockedFailures(list);
  return header + "\n" +
         (blocked.empty() ? "有未做项被前置挡住，需要先按用户拍板改清单（取消或改回待做）才能继续派。" : blocked);
}

}  // namespace tevako::kernel::work
