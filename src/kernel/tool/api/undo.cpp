/*
 * Turns recorded steps of a run, a work list or one of its items back, and reports the outcome.
 * undoTurn picks between UndoRun and UndoWork; both read the steps from the ledger under e->Dir
 * and hand them to undoSteps, which filters them, restores local files, covers the server writes
 * and fills the UndoReport. The Env is changed as well: publish marks are cleared and item
 * summaries written once the local restore has succeeded. undoTurn then wraps the report's Message
 * in the reply of the tool.
 */
#include "kernel/tool/api/undo.h"

#include <set>

#include "core/context.h"
#include "core/text.h"
#include "kernel/tool/api/cover.h"
#include "kernel/tool/proof.h"
#include "kernel/tool/work.h"
#include "kernel/tool/work/finish.h"
#include "localfs/store.h"
#include "ops/ids.h"
#include "ops/list_steps.h"
#include "ops/runs.h"

namespace tevako::kernel::tool::api {

namespace {

using core::text::trim;

constexpr std::string_view kRevertedSay = "已撤回";

// A null Env counts as blank, so a caller that has passed this check may dereference `e`.
bool blankDir(const Env* e) { return e == nullptr || trim(e->Dir).empty(); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// One job-prefixed id out of the three is enough, so a step with an ordinary session but a job's
// run id still counts as a job's.
bool jobStep(const ops::Step& s) {
  return ops::JobPrefixed(s.SessionID) || ops::JobPrefixed(s.WorkID) || ops::JobPrefixed(s.RunID);
}

// The local steps through the store, so that the page bindings follow the
// meta files the undo brings back.
core::Status restoreLocal(const Env* e, const std::vector<ops::Step>& local, std::vector<std::string>& files) {
  // The store is opened even for an empty `local`, so an undo of api steps alone also stops here,
  // before any server call, when the store cannot be opened.
  auto store = localfs::OpenDir(e->Dir);
  if (!store.ok()) return store.error();
  core::Status undone = store->UndoLocal(local, files);
  (void)store->Close();
  return undone;
}

// Each reverted item of the live list gets the summary "reverted"; when no
// listed item was reverted (steps without an item id), the current item, or
// else the last one, stands for the undone work.
void summarizeReverted(Env* e, const std::set<std::string>& items) {
  // Without a work id there is no list to write into, and the undo itself is already done by now.
  if (e->State == nullptr || trim(e->State->WorkID).empty()) return;
  const kernel::work::WorkList list = liveWork(e);
  bool matched = false;
  for (const kernel::work::WorkItem& it : list.Items) {
    if (items.count(it.ID) == 0) continue;
    work::writeItemSummary(e, list, "reverted", it, kRevertedSay, {});
    matched = true;
  }
  if (matched) return;
  kernel::work::WorkItem item = list.Current();
  if (item.ID.empty() && !list.Items.empty()) item = list.Items.back();
  work::writeItemSummary(e, list, "reverted", item, kRevertedSay, {});
}

}  // namespace

// The opening clause looks at Files first, and Covered only when no file came back. Two files and
// one covered write X give "已撤回 2 处本地文件。已盖回：X"; the same write without files gives "已盖回后台。已盖回：X".
std::string undoMessage(const UndoReport& r) {
  std::string msg;
  if (!r.Files.empty()) {
    msg = "已撤回 " + std::to_string(r.Files.size()) + " 处本地文件";
  } else if (!r.Covered.empty()) {
    msg = "已盖回后台";
  } else {
    msg = "没有可撤回的文件改动";
  }
  if (!r.Covered.empty()) msg += "。已盖回：" + join(r.Covered, "、");
  if (!r.Uncovered.empty()) msg += "。未覆盖：" + join(r.Uncovered, "；");
  if (!r.Partial.empty()) msg += "。未完全盖回：" + join(r.Partial, "；");
  return msg;
}

void clearPublishMarks(Env* e) {
  if (e == nullptr) return;
  e->PageSaved = false;
  SetPublishOK(e, false);
  clearWorkProof(e);
}

core::Status undoSteps(Env* e, const std::vector<ops::Step>& steps, bool foregroundOnly, UndoReport& out) {
  out.CanRevert = true;
  std::vector<ops::Step> api, local;
  std::set<std::string> items;
  for (const ops::Step& s : steps) {
    if (foregroundOnly && jobStep(s)) continue;
    // A step that is already covered is left out, so a second undo of the same run does not
    // compensate it again; a failed step is left out too.
    if (s.Covered || s.Failed) continue;
    if (s.Kind == "api") {
      api.push_back(s);
    } else if (s.Kind == "local") {
      local.push_back(s);
    } else {
      continue;
    }
    // Reached only by steps that passed the filters above, so an item whose steps were all skipped
    // gets no "reverted" summary through its id.
    if (!s.ItemID.empty()) items.insert(s.ItemID);
  }
  // This is a success, not an error: the reply is in Message, and the publish marks and item
  // summaries stay as they were.
  if (api.empty() && local.empty()) {
    out.Message = std::string(kNothingToUndo);
    return {};
  }

  // Local files first: when they cannot all come back, nothing on the
  // server is touched and the turn keeps its marks.
  std::vector<std::string> files;
  TEVAKO_RETURN_IF_ERROR(restoreLocal(e, local, files));
  out.Files = std::move(files);

  // The server calls of an undo are not cut short by the turn's context.
  UndoReport covered = coverSteps(e, core::Context::background(), api, /*ask=*/true);
  out.Covered = std::move(covered.Covered);
  out.Uncovered = std::move(covered.Uncovered);
  out.Partial = std::move(covered.Partial);

  // Runs even when some writes ended up in Uncovered: from here on the local files no longer match
  // what the marks were given for.
  clearPublishMarks(e);
  summarizeReverted(e, items);
  // Must come after the lists have been moved into `out`, since the sentence is built from them.
  out.Message = undoMessage(out);
  return {};
}

core::Result<UndoReport> UndoRun(Env* e, std::string_view runID, bool foregroundOnly) {
  if (blankDir(e)) return core::Error("没有站点目录");
  std::string run(runID);
  if (trim(run).empty()) {
    const std::string session = e->State != nullptr ? e->State->SessionID : "";
    auto last = ops::LastRun(e->Dir, session, foregroundOnly);
    if (!last.ok()) return last.error();
    run = *last;
  }
  UndoReport report;
  // Tested after the blank id has been resolved, so a last run that turns out to be a job's is
  // refused as well as one named by the caller.
  if (foregroundOnly && ops::JobPrefixed(run)) {
    report.Message = std::string(kNoForegroundUndo);
    return report;
  }
  auto steps = ops::ListRunSteps(e->Dir, run);
  if (!steps.ok()) return steps.error();
  core::Status undone = undoSteps(e, *steps, foregroundOnly, report);
  report.RunID = run;
  if (!undone.ok()) return undone.error();
  return report;
}

core::Result<UndoReport> UndoWork(Env* e, std::string_view workID, std::string_view itemID, bool foregroundOnly) {
  if (blankDir(e)) return core::Error("没有站点目录");
  UndoReport report;
  // Only the work id is judged here; job-tagged steps inside a foreground work are dropped later
  // by undoSteps.
  if (foregroundOnly && ops::JobPrefixed(workID)) {
    report.Message = std::string(kNoForegroundUndo);
    return report;
  }
  auto steps = ops::ListWorkSteps(e->Dir, workID, itemID);
  if (!steps.ok()) return steps.error();
  TEVAKO_RETURN_IF_ERROR(undoSteps(e, *steps, foregroundOnly, report));
  return report;
}

core::Result<std::string> undoTurn(Env* e, const std::vector<std::string>& args, std::string_view storeRoot,
                                   std::string_view storeTurn) {
  if (e == nullptr) return core::Error("没有会话，不能撤销");
  // Filled before the dispatch below, because UndoRun and UndoWork refuse a blank Dir. The values
  // stay in the Env after the call.
  if (trim(e->Dir).empty()) e->Dir = std::string(storeRoot);
  if (e->TurnID.empty()) e->TurnID = std::string(storeTurn);
  const std::string item(args.empty() ? std::string_view() : trim(args.front()));
  const bool foregroundOnly = !e->DetachSession;

  // Placeholder that one of the two branches overwrites; the branch that returns early never reads
  // it.
  core::Result<UndoReport> report = core::Error("");
  if (item.empty()) {
    report = UndoRun(e, "", foregroundOnly);
  } else {
    const std::string work = e->State != nullptr ? e->State->WorkID : "";
    if (trim(work).empty()) return core::Error("当前没有待办单，只能撤上一轮：item 留空再调 undoturn");
    // "all" in any letter case becomes a blank item id, which UndoWork takes as the whole work
    // list; other text goes through as the id of one item.
    report = UndoWork(e, work, core::text::equalFold(item, "all") ? "" : item, foregroundOnly);
  }
  if (!report.ok()) return core::Error("撤销改动失败：" + report.error().message());

  // Only an undo that brought something back counts as a modification and drops what was
  // remembered of browsed pages. A report with nothing but Uncovered entries falls through to its
  // plain message.
  if (!report->Files.empty() || !report->Covered.empty()) {
    e->ModifiedCount++;
    e->BrowseSeen.clear();
    e->BrowseMiss.clear();
    return "已成功撤销上一轮改动（" + report->RunID + "）。" + report->Message;
  }
  if (!report->Message.empty()) return report->Message;
  return std::string(kNothingToUndo);
}

}  // namespace tevako::kernel::tool::api
