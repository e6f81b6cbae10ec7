#include "kernel/tool/work/finish.h"

#include <utility>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/dialogue/result.h"
#include "kernel/memory/memory.h"
#include "kernel/policy/reject.h"
#include "kernel/routing/fail.h"
#include "kernel/text/strings.h"
#include "kernel/tool/artifact.h"
#include "kernel/tool/capability/aliases.h"
#include "kernel/tool/proof.h"
#include "kernel/tool/work.h"
#include "kernel/work/done_check.h"
#include "kernel/work/lifecycle.h"
#include "kernel/work/summary.h"
#include "kernel/work/task.h"
#include "ops/ids.h"
#include "ops/runs.h"

namespace tevako::kernel::tool::work {

namespace engine = kernel::work;

namespace {

using engine::WorkItem;
using engine::WorkList;

const core::Clock& clockOf(const Env* e) { return e->Now ? *e->Now : core::systemClock(); }

// Saves the list as the session's list, under its own revision.
core::Status save(Env* e, const WorkList& list) { return keepWork(e, list.Items, list.Version, list.WorkID); }

std::string prompt(const WorkList& list) { return engine::WorkPrompt(list.Encode()); }

// The last item is done: the scene, the work summary and the session's
// summary line, the emptied list file, the session without a work, the
// work's own spill folders, the ledger row and the settle queue.
void closeWork(Env* e, WorkList& list, const WorkItem& item, std::string_view progress) {
  dialogue::State& s = *e->State;
  engine::RefreshScene(e->Dir, s.WorkID, e->TurnID, e->LastFailErr, list, item.ID);
  auto [pending, summary] =
      engine::CloseTask(s.Summary, text::blank(progress) ? std::string_view("待办已全部处理完") : progress);
  s.PendingWork = std::move(pending);
  s.Summary = std::move(summary);
  (void)engine::WriteWorkSummary(e->Dir, s.WorkID, "ok", list);
  (void)keepWork(e, {}, 0, s.WorkID);
  const std::string closed = s.WorkID;
  s.WorkID.clear();
  s.PendingWork.clear();
  // Only this work's spill goes: other works of the kind may still be open
  // and read theirs.
  ClearWorkArtifacts(e, closed);
  if (!closed.empty()) {
    (void)noteWorkClosed(e, closed);
    engine::QueueSettle(e->Dir, closed);
  }
}

// The failure record of a failwork reason: a reason code as it is, any
// other text read by the engine, which infers the code from the words.
dialogue::FailResult failRecord(std::string_view reason) {
  dialogue::FailResult f;
  if (dialogue::knownFailReason(reason)) {
    f.Reason = std::string(reason);
    f.Say = std::string(reason);
  } else {
    f = dialogue::ParseFailResult("{\"status\":\"failed\",\"say\":" + core::json::quote(reason) + "}");
  }
  f.Status = std::string(dialogue::kResultFailed);
  return f;
}

}  // namespace

core::Result<std::string> finishWork(Env* e, bool done, std::string_view reason, std::string_view progress) {
  WorkList list = liveWork(e);
  if (list.Items.empty()) return core::Error("当前没有待办");
  const int idx = list.CurrentIndex();
  if (idx < 0) {
    (void)save(e, list);
    return std::string("没有未完成项。");
  }
  // The item as it was before ticking: its summary tells what was asked.
  const WorkItem item = list.Items[idx];
  const std::string failErr = text::trimmed(e->LastFailErr);
  const std::string why = text::trimmed(reason);

  if (done) {
    if (core::Status st = requireWorkProof(e, item); !st.ok()) return st.error();
    engine::DoneCheck check = engine::CheckDone(e->Dir, item);
    if (!check.passed) {
      const bool stalled = list.MarkCurrentStall();
      if (core::Status st = save(e, list); !st.ok()) return st.error();
      e->WorkTouched = true;
      return policy::Reject("done_when",
                            fmt::format("{}（未推进 {}/{}）", check.text, list.Items[idx].FailTimes, kStallLimit),
                            stalled ? "这项连续未通过验收，交回或 failwork，不要再空勾完成"
                                    : "按完成条件改好文件后再 donework，不要空勾完成");
    }
    const engine::WorkNote note{std::string(progress), e->WorkProof.Changed, e->WorkProof.Refs};
    if (!list.FinishCurrentNote(true, note)) return core::Error("勾不下当前项");
    clearWorkProof(e);
    writeItemSummary(e, list, "ok", item, progress, {});
    // The phrases that found this item's capabilities become alias
    // candidates once the item is done.
    capability::flushAliasCandidates(e, item.ID);
  } else {
    engine::WorkNote note{why, e->WorkProof.Changed, e->WorkProof.Refs};
    if (!failErr.empty()) note.Progress = failErr;
    if (e->FailRouted) {
      // The kernel routed this failure after the executor's last run;
      // routing it again would insert or reroute twice.
      e->FailRouted = false;
      engine::StampItemYield(list, item.ID, note.Progress, note.Changed, note.Refs);
      clearWorkProof(e);
      if (core::Status st = save(e, list); !st.ok()) return st.error();
      return "这项失败已由程序按原因处理（改派、插取数或升级）。按下面清单的当前项继续。\n" + prompt(list);
    }
    list = routing::ApplyFailRoute(std::move(list), item.ID, failRecord(why));
    engine::StampItemYield(list, item.ID, note.Progress, note.Changed, note.Refs);
    clearWorkProof(e);
    std::vector<std::string> lessons;
    if (std::string dont = failDont(e, why); !dont.empty()) lessons.push_back(std::move(dont));
    writeItemSummary(e, list, "fail", item, failErr.empty() ? why : failErr, lessons);
  }

  e->WorkTouched = true;
  if (core::Status st = save(e, list); !st.ok()) return st.error();
  if (!list.HasPending()) {
    if (done) {
      closeWork(e, list, item, progress);
      return std::string("已勾掉最后一项。待办已全部处理完。任务已收尾，进度和总结还在工件目录，交回接待说明结果。");
    }
    return "最后一项已标失败：" + core::text::cut(why, 80) + "。待办未清空，请交回架构设计或接待。\n" + prompt(list);
  }
  std::string reply = (done ? "已勾掉「" : "已标失败「") + item.Who + " — " + core::text::cut(item.What, 40) + "」";
  if (!done && !why.empty()) reply += "：" + core::text::cut(why, 80);
  return reply + "。\n" + prompt(list);
}

void writeItemSummary(Env* e, const WorkList& list, std::string_view status, const WorkItem& item,
                      std::string_view say, const std::vector<std::string>& lessons) {
  if (!e || !e->State || text::blank(e->State->WorkID)) return;
  const std::string& workID = e->State->WorkID;
  const bool failed = status == "fail" || status == "reverted";
  // The raw error of the last failed tool says more than the planner's
  // words, but only where the item failed.
  const std::string_view why = !text::blank(e->LastFailErr) && failed ? std::string_view(e->LastFailErr) : say;
  (void)engine::WriteItemSummary(e->Dir, workID, item,
                                 engine::ItemOutcome{std::string(status), std::string(say), lessons, e->StepLog});
  WorkList scene = list;
  if (scene.WorkID.empty()) scene.WorkID = workID;
  engine::RefreshScene(e->Dir, workID, e->TurnID, why, scene, item.ID);
  if (failed) keepSummaryExperience(e, status, say, lessons, item);
}

void keepSummaryExperience(Env* e, std::string_view status, std::string_view say,
                           const std::vector<std::string>& lessons, const WorkItem& item) {
  if (!e) return;
  memory::Experience x = engine::ExperienceFromSummary(
      item, engine::ItemOutcome{std::string(status), std::string(say), lessons, e->StepLog});
  if (x.Steps.empty()) return;
  (void)mem(e).KeepExperience(ctx(e), std::move(x));
}

core::Status noteWorkClosed(Env* e, std::string_view workID) {
  if (!e) return core::okStatus();
  const std::string run = e->TurnID.empty() ? ops::NewRunID(clockOf(e)) : e->TurnID;
  return ops::SetWorkStatus(e->Dir, run, "closed", "", e->State ? std::string_view(e->State->SessionID) : "", run,
                            workID, "", clockOf(e));
}

std::string failDont(const Env* e, std::string_view reason) {
  if (!e) return {};
  const std::string fn = text::trimmed(e->LastFailFn);
  std::string err = text::trimmed(e->LastFailErr);
  if (err.empty()) err = text::trimmed(reason);
  if (fn.empty() || fn == catalog::kFailWork || fn == "api") return {};
  std::string lesson = fn + "：" + err;
  if (memory::skipRecallText(lesson) || memory::skipRecallText(err) || memory::skipRecallText(reason)) return {};
  return lesson;
}

}  // namespace tevako::kernel::tool::work
