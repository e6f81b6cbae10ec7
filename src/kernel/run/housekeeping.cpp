/*
 * Keeps the runner's State, the work files and the run log in step around a turn. liveList is the
 * common read and saveLiveList the write, which updates State before the file; syncWorkFile goes
 * the other way, from file to State. The remaining functions close stalled runs, drop checkpoints,
 * and trim what the next prompt carries when the context overflows or the topic changes.
 */
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "kernel/dialogue/reception.h"
#include "kernel/dialogue/reply.h"
#include "kernel/dialogue/rollover.h"
#include "kernel/llm/trace.h"
#include "kernel/run/internal/turn.h"
#include "kernel/work/summary.h"
#include "kernel/work/workspace.h"
#include "ops/runs.h"

namespace tevako::kernel::run::internal {
namespace {

// A summary carried into a new topic keeps at most this many characters, so
// the old topic cannot crowd the new one out of the prompt.
constexpr size_t kTopicSummaryMax = 400;

constexpr std::string_view kStall = "未收尾";

using core::text::blank;

}  // namespace

work::WorkList liveList(const Runner& r) { return work::LiveScoped(r.Dir, r.State.WorkID, r.State.PendingWork); }

void note(Runner& r, std::string_view title, std::string_view body) {
  // Folder and clock are set again for each entry, so it goes by the runner's current values
  // whatever the guard held before.
  r.guard.Dir = r.Dir;
  r.guard.clock = r.clock;
  r.guard.Note(title, body);
}

void syncWorkFile(Runner& r) {
  if (blank(r.State.WorkID)) return;
  // When no list can be read, State keeps the one it has instead of being emptied.
  if (std::optional<work::WorkList> list = work::ReadScoped(r.Dir, r.State.WorkID)) {
    r.State.PendingWork = list->Encode();
  }
}

std::string sceneNote(const Runner& r) {
  return work::StepSliceText(r.State.WorkID, r.tools.LastFailErr, liveList(r).Current());
}

void refreshScene(Runner& r) {
  if (!blank(r.Dir)) {
    work::WorkList list = liveList(r);
    // The list's own ID wins over the one in State, and below the guard's run ID wins over the
    // turn's; each fallback serves only when the first is blank.
    const std::string workID = blank(list.WorkID) ? r.State.WorkID : list.WorkID;
    const std::string runID = blank(r.guard.RunID) ? r.tools.TurnID : r.guard.RunID;
    work::RefreshScene(r.Dir, workID, runID, r.tools.LastFailErr, list, "");
  }
  // Set even without a folder: only the scene on disk needs one, while the guard's text comes from
  // the live list.
  r.guard.Scene = sceneNote(r);
}

void saveLiveList(std::string_view dir, dialogue::State& state, std::string_view runID, std::string_view lastFail,
                  work::WorkList list) {
  // A list without an ID takes the one in State before encoding, so the copy in State and the file
  // name the same work.
  if (blank(list.WorkID)) list.WorkID = state.WorkID;
  state.PendingWork = list.Encode();
  if (blank(dir) || blank(list.WorkID)) return;
  // The state already holds the list; a refused file (a newer revision on
  // disk) is the other writer's to keep, so the refusal is not passed on.
  (void)work::SaveScoped(dir, list);
  work::RefreshScene(dir, list.WorkID, runID, lastFail, list, "");
}

void repairStalls(Runner& r) {
  core::Result<std::vector<ops::Step>> open = ops::OpenRuns(r.Dir, *r.clock);
  if (!open.ok()) return;
  for (const ops::Step& run : *open) {
    // A run that belongs to no work has nowhere to put a summary, so it is passed over and not
    // marked either.
    if (blank(run.WorkID)) continue;
    work::WorkItem item;
    // A run that stopped outside any item is filed under "turn", which gives its summary an ID all
    // the same.
    item.ID = blank(run.ItemID) ? "turn" : run.ItemID;
    item.What = std::string(kStall);
    work::ItemOutcome outcome;
    outcome.Conclusion = "stall";
    outcome.Result = std::string(kStall);
    (void)work::WriteItemSummary(r.Dir, run.WorkID, item, outcome);
    (void)ops::MarkStallWritten(r.Dir, run.RunID, *r.clock);
  }
}

void overflowHandoff(Runner& r) {
  // Comes first so that the scene is written from State as it stood before the rollover alters it;
  // the save at the end covers both the rollover and the new cut.
  refreshScene(r);
  dialogue::ForceRollover(&r.State, "");
  r.State.TopicCut = dialogue::LatestChatID(r.Dir);
  note(r, "上下文紧急滚动", "已写交接单并划断近轮，本轮继续");
  (void)r.SaveRound();
}

void dropCheckpoint(Runner& r) {
  if (r.DetachSession) {
    // A time job keeps no stored checkpoint; the chat's must stay untouched.
    r.State.CheckpointID.clear();
    r.State.InterruptID.clear();
    r.State.AskCalls.clear();
    return;
  }
  if (core::Status st = dialogue::DropCheckpoint(r.Dir, &r.State); !st.ok()) {
    note(r, "清除检查点失败", st.error().message());
  }
}

void keepSummary(Runner& r, std::string_view reply) {
  // The old summary is kept for comparison because KeepSummary works on State in place; an
  // unchanged one costs no save.
  const std::string before = r.State.Summary;
  dialogue::KeptSummary kept = dialogue::KeepSummary(&r.State, reply);
  if (kept.cut) note(r, "摘要过长已截断", "超过 " + std::to_string(dialogue::kSummaryMax) + " 字");
  if (r.State.Summary != before) (void)r.SaveRound();
}

void compressTopic(Runner& r, std::string_view reply, std::string_view userText) {
  if (!dialogue::FreshTopic(reply)) return;
  r.State.Summary = dialogue::ResetTopicSummary(r.State.Summary, userText, kTopicSummaryMax);
  note(r, "换话题", "摘要已安全重置至 " + std::to_string(kTopicSummaryMax) + " 字内");
  // With the plan gone, schemeGate returns early next time, so a later "go ahead" cannot start the
  // old topic's plan. The pending experience is cleared here without being settled, neither kept
  // nor used to correct memories.
  r.State.PendingPlan.clear();
  r.State.PendingQuestion.clear();
  r.State.PendingExperience.clear();
  r.State.TopicCut = dialogue::LatestChatID(r.Dir);
  note(r, "换话题", "下一轮不再带这之前的对话和旧计划");
  (void)r.SaveRound();
}

}  // namespace tevako::kernel::run::internal
