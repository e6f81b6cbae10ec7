/*
 * Turns the planner's item lines into a stored work list and closes or abandons that list. A
 * rewrite goes through a fixed chain: parse, complete and check the needs, settle the session's
 * work id, merge with the stored list, then save. The session state reached through the Env
 * carries the work id and the pending work between calls, so ensureWork has to run before the
 * merge and the save. Replacing or clearing the list also drops the proof and search hits gathered
 * for the old items.
 */
#include "kernel/tool/work/worklist.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/routing/fail.h"
#include "kernel/routing/reroute.h"
#include "kernel/text/strings.h"
#include "kernel/tool/capability/capability.h"
#include "kernel/tool/capability/capsearch.h"
#include "kernel/tool/capability/infer.h"
#include "kernel/tool/proof.h"
#include "kernel/tool/work.h"
#include "kernel/tool/work/finish.h"
#include "kernel/work/capability.h"
#include "kernel/work/planner.h"
#include "kernel/work/summary.h"
#include "kernel/work/task.h"
#include "kernel/work/workspace.h"
#include "kernel/work/worktext.h"
#include "ops/ids.h"

namespace tevako::kernel::tool::work {

namespace engine = kernel::work;

namespace {

using engine::WorkItem;
using engine::WorkList;

const core::Clock& clockOf(const Env* e) { return e && e->Now ? *e->Now : core::systemClock(); }

std::string arg(const llm::ToolCall& call, std::string_view key) {
  auto it = call.Args.find(std::string(key));
  return it == call.Args.end() ? std::string() : it->second;
}

bool has(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Compares exactly and keeps the first position, so callers lower-case capability names first;
// otherwise "Page-Edit" and "page-edit" would both stay.
void addOnce(std::vector<std::string>& list, std::string s) {
  if (!has(list, s)) list.push_back(std::move(s));
}

void append(std::vector<std::string>& to, std::vector<std::string> more) {
  for (std::string& s : more) to.push_back(std::move(s));
}

// Done and failed are the two end states; carryMatchedWorkState reopens an item from either when
// its executor or task changed.
bool settled(const WorkItem& item) {
  return engine::itemStatusIs(item, engine::kStatusDone) || engine::itemStatusIs(item, engine::kStatusFail);
}

// What every change of the whole list resets: the planner must dispatch
// again before it can tick, and the semantic hits belonged to the old items.
void touched(Env* e) {
  e->WorkTouched = true;
  clearWorkProof(e);
  e->SemanticHits.clear();
}

core::Result<std::string> setWorkList(Env* e, std::string_view items) {
  auto parsed = engine::ParseWorkItems(items);
  if (!parsed.ok()) return parsed.error();
  WorkList list = std::move(*parsed);

  // The notes come in the order of the steps that made them.
  std::vector<std::string> notes = engine::RouteByNeeds(list);
  // RouteByNeeds has to come before fillItemNeeds, which skips executors other than exec: an item
  // just moved to exec would otherwise keep its needs unbound. fillItemNeeds then replaces the
  // needs it read, so a step that adds needs to be bound belongs before it.
  append(notes, capability::semanticFill(e, list));
  append(notes, fillItemNeeds(list));
  for (const WorkItem& item : list.Items) {
    // One refused item rejects the whole rewrite, its good lines included. This stands before the
    // work id is settled and before the save, so the stored list stays as it was.
    if (core::Status st = engine::CheckItemCapability(item); !st.ok()) return st.error();
  }
  append(notes, routing::SplitRoleNeeds(list));

  dialogue::State& s = *e->State;
  if (!text::blank(s.WorkID)) {
    // A finished list is never continued: the new one gets its own folder.
    std::optional<WorkList> old = engine::ReadScoped(e->Dir, s.WorkID);
    // An unreadable or empty list is not taken as finished; ensureWork decides about its id.
    // Clearing the id here also gets past the two reasons ensureWork has for keeping one, a
    // time-job run and a waiting route.
    if (old && !old->Items.empty() && !old->HasPending()) {
      s.WorkID.clear();
      s.PendingWork.clear();
    }
  }
  ensureWork(e);

  std::optional<WorkList> stored = engine::ReadScoped(e->Dir, s.WorkID);
  if (stored && stored->HasPending() && engine::SharesItemID(*stored, list)) {
    // Ids are merged first because carryMatchedWorkState pairs old and new items by id. A new list
    // that shares no id with the stored one skips this block and starts with no inherited state,
    // though it may be saved under the same work id.
    list = engine::MergeItemIDs(*stored, list);
    list = carryMatchedWorkState(*stored, std::move(list));
    list = engine::CarryWorkYield(*stored, std::move(list));
  }
  list.WorkID = s.WorkID;
  // The new list's version counts only its own edits (a role split raises
  // it), not the stored file's revisions; saved as it is, a rewrite of a
  // file that had moved on would be refused as stale on every try.
  if (stored && list.Version != 0 && list.Version <= stored->Version) list.Version = stored->Version + 1;
  // By now a list at version 2 over a stored version 7 has become 8, while one at 9 stays 9 and a
  // version of 0 goes through unchanged.
  if (core::Status st = keepWork(e, list.Items, list.Version, s.WorkID); !st.ok()) return st.error();
  touched(e);

  std::string reply = fmt::format("已写入 {}/清单.md，共 {} 条。程序会在限额内接着派。", engine::WorkRoot(s.WorkID),
                                  list.Items.size());
  // The planner has to learn of changed executors, needs and splits, since its next rewrite starts
  // from the list as saved and not from the lines it sent.
  if (!notes.empty()) reply += "\n程序调整：" + text::join(notes, "；");
  return reply + "\n" + engine::WorkPrompt(s.PendingWork);
}

std::string clearWork(Env* e) {
  dialogue::State& s = *e->State;
  // Reading the live list, refreshing the scene and abandoning the work need the id, so they come
  // before it is cleared. Without an id they are skipped and the call still succeeds.
  if (!s.WorkID.empty()) {
    WorkList live = liveWork(e);
    engine::RefreshScene(e->Dir, s.WorkID, e->TurnID, e->LastFailErr, live, "");
    (void)engine::AbandonWork(e->Dir, s.WorkID, s.SessionID, clockOf(e));
  }
  s.WorkID.clear();
  s.PendingWork.clear();
  touched(e);
  return "已清空当前会话清单，目录还在。";
}

}  // namespace

// The texts have to follow the code: needs may be left out because fillItemNeeds infers them for
// exec items, and the executor names listed here are the ones the routing code compares against.
const std::vector<llm::ToolSpec>& WorklistSpecs() {
  static const std::vector<llm::ToolSpec> specs = {
      {std::string(catalog::kSetWorkList),
       "按已定方案拆出执行待办，写入当前会话工件：前台是工件/chat/<work_id>/清单.md，定时任务是工件/job/<work_id>/清单.md。"
       "不要写全站待办任务/清单.md。每行：谁 | 做什么。可选 goal: 一句话目标；targets: 路径或 uuid（逗号分隔）；done: "
       "怎样算做完；inputs: 上游工件路径。needs: 这项要的能力（逗号分隔，从能力表选，可不写由程序推断）。谁只能是 "
       "exec、local、api、paint、schedule、exttool；一项同时要改本机文件和调接口写 exec；生图、定时、外部工具另起一项写对应"
       "的谁，不要写进 exec 的 needs。一行一页。后置写 after:t1。再次改清单时对得上的项保持原编号。",
       {{"items",
         "每行：api | 软删 GPU 收费项 | goal:软删 | targets:file:工件/chat/<work_id>/t1/uuids.txt | "
         "done:38条deleted=1；跨两边：exec | 软删收费项并删 网页/报价.html 对应行 | needs:quoteitem,page-edit",
         false, ""}}},
      {std::string(catalog::kDoneWork),
       "当前待办项已经由执行 Agent 做完。progress 写一句做成了什么，不超过120字，不要在这里列路径。程序附上真实改动的文件和"
       "接口标识。写文件项认非空磁盘结果；删除/确认不存在项认目标路径已不在。local 也可凭成功写入或 findtext/findnode；api "
       "需要成功调用。都不满足会拒绝勾选。done 里若写了文件存在、条数不少于或等于、列不为空，程序按站点文件验收，不通过不标"
       "完成并计一次未推进",
       {{"progress", "这一项做成了什么，一句。文件路径和 uuid 由程序填写", true, ""}}},
      {std::string(catalog::kFailWork),
       "当前项做失败。reason 用枚举：missing_input / no_capability / need_user / tool_error / out_of_scope / "
       "need_capability。程序按原因插取数、改派（按能力重组执行者）或升级，最后一项失败不清空整份待办。",
       {{"reason", "missing_input|no_capability|need_user|tool_error|out_of_scope|need_capability", true, ""}}},
      {std::string(catalog::kClearWork), "放弃当前会话这张未收口单：未完成项写取消总结，清单目录保留。用户取消这批任务时用",
       {}},
  };
  return specs;
}

core::Result<std::string> Worklist(Env* e, const llm::ToolCall& call) {
  const catalog::Tool* row = catalog::Find(call.Name);
  if (!row || row->family != catalog::Family::kWork) return core::Error(fmt::format("没有这项功能：{}", call.Name));
  if (!e || !e->State) return core::Error("没有会话，不能改待办");
  if (call.Name == catalog::kDoneWork) return finishWork(e, true, "", arg(call, "progress"));
  // The reason is trimmed because it is a word from a fixed set; progress is free prose and goes
  // on as written.
  if (call.Name == catalog::kFailWork) return finishWork(e, false, text::trimmed(arg(call, "reason")), "");
  if (call.Name == catalog::kSetWorkList) return setWorkList(e, arg(call, "items"));
  // A work-family name without a branch above ends here, so a tool added to that family needs its
  // own branch first, or calling it would abandon the list.
  return clearWork(e);
}

void ensureWork(Env* e) {
  if (!e || !e->State) return;
  dialogue::State& s = *e->State;
  if (!s.WorkID.empty()) {
    // A time job runs its own work from start to end.
    if (e->DetachSession) return;
    std::optional<WorkList> stored = engine::ReadScoped(e->Dir, s.WorkID);
    // A waiting route keeps the id even when no item is open, because the hint is worked out from
    // the list stored under that id.
    if (stored && (stored->HasPending() || !routing::RouteHint(*stored).empty())) return;
  }
  s.WorkID = ops::NewWorkID(e->DetachSession, 0, clockOf(e));
  // The pending work belonged to the list under the former id and must not show up under the new
  // one.
  s.PendingWork.clear();
}

std::vector<std::string> fillItemNeeds(WorkList& list) {
  std::vector<std::string> notes;
  for (WorkItem& item : list.Items) {
    if (item.Who != engine::kWhoExec) continue;
    // The planner's own needs go in ahead of the inferred ones, so the direct candidates, and the
    // names in the note, follow that order.
    std::vector<std::string> candidates = item.Needs;
    append(candidates, capability::InferCaps(item));
    std::vector<std::string> direct;
    for (const std::string& c : candidates) {
      if (capability::isDirectCap(c)) addOnce(direct, core::text::lower(c));
    }
    // The binding is worked out while the item still holds the planner's needs, which are
    // overwritten at the end of the loop. The direct list serves the count and the note, not the
    // binding.
    std::vector<std::string> binding = capability::ItemCaps(nullptr, item);

    size_t count = direct.size();
    // Page-read, page-edit and three others make five candidates but count as 4, which fits
    // capSlots; a fourth other makes the count 5 and brings the note.
    if (has(direct, capability::kCapPageRead) && has(direct, engine::kCapPageEdit)) --count;
    if (count > capSlots) {
      std::vector<std::string> left;
      for (const std::string& c : direct) {
        if (!has(binding, c)) addOnce(left, c);
      }
      notes.push_back(fmt::format("{} 需要 {} 组能力，超过 {} 组，未启用 {}；需要它们请在 needs 里写在前面，或拆项", item.ID,
                                  count, capSlots, text::join(left, ",")));
    }

    // Capabilities of other executors that the planner named exactly stay
    // beside the binding; the engine splits them into role items later.
    std::vector<std::string> needs = binding;
    for (const std::string& need : item.Needs) {
      // A description that FindCapability resolves to a differently spelled name fails the
      // comparison and is not kept. Direct capabilities are passed over because ItemCaps has
      // already decided on them.
      const std::string lowered = core::text::lower(need);
      const capability::Capability* c = capability::FindCapability(need);
      if (c && c->Name == lowered && !capability::isDirectCap(c->Name)) addOnce(needs, lowered);
    }
    item.Needs = std::move(needs);
  }
  return notes;
}

bool workWhatChanged(const WorkItem& oldItem, const WorkItem& newItem) {
  const std::string_view a = core::text::trim(oldItem.What);
  const std::string_view b = core::text::trim(newItem.What);
  // A blank task on either side counts as unchanged, so it cannot by itself reopen a settled item
  // or wipe its progress.
  return !a.empty() && !b.empty() && a != b;
}

WorkList carryMatchedWorkState(const WorkList& oldList, WorkList newList) {
  std::map<std::string, const WorkItem*> byID;
  for (const WorkItem& it : oldList.Items) {
    // The map points into oldList, which outlives it. Should an id occur twice, emplace keeps the
    // first item.
    if (!it.ID.empty()) byID.emplace(it.ID, &it);
  }
  for (WorkItem& item : newList.Items) {
    auto found = byID.find(item.ID);
    if (found == byID.end()) continue;
    const WorkItem& old = *found->second;
    const bool whatChanged = workWhatChanged(old, item);
    // Example: t2 was done by api and comes back with the same task for local. Redo is true, so it
    // returns to pending with 0 failures, while its progress stays because the task did not
    // change.
    const bool redo = old.Who != item.Who || whatChanged;
    const bool wasSettled = settled(old);
    if (wasSettled) item.Status = redo ? std::string(engine::kStatusPending) : old.Status;
    if (redo && wasSettled) {
      item.FailTimes = 0;
      item.LastReason.clear();
    } else {
      // An item that was still open keeps its failure count and last reason even when its executor
      // or task changed, so rewording it does not reset the count. Its status stays as the new
      // list has it.
      item.FailTimes = old.FailTimes;
      item.LastReason = old.LastReason;
    }
    item.Overflows = old.Overflows;
    item.Loaded = old.Loaded;
    item.Changed = old.Changed;
    item.Refs = old.Refs;
    item.Progress = whatChanged ? std::string() : old.Progress;
  }
  return newList;
}

}  // namespace tevako::kernel::tool::work
