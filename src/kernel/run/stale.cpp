// Stale plans and stale work at the start of a turn: a plan the user did
// not take up, a bound work list that is finished, and active work that a
// new request sets aside.
#include <string>
#include <utility>

#include "core/text.h"
#include "kernel/dialogue/reception.h"
#include "kernel/dialogue/reply.h"
#include "kernel/dialogue/userturn.h"
#include "kernel/routing/decide.h"
#include "kernel/run/internal/memory_turn.h"
#include "kernel/run/internal/pipeline.h"
#include "kernel/run/internal/turn.h"
#include "kernel/text/intent.h"
#include "kernel/work/lifecycle.h"
#include "kernel/work/summary.h"
#include "kernel/work/workspace.h"

namespace tevako::kernel::run::internal {
namespace {

// The summary carried into the clean session after a suspension.
constexpr size_t kTopicSummaryMax = 400;
constexpr std::string_view kSuspendReason = "用户发起新需求，旧任务自动归档挂起";

using core::text::blank;

}  // namespace

void expireStalePlan(Runner& r, std::string_view userText) {
  if (blank(r.State.PendingPlan)) return;
  const std::string& intent = r.turnIntent.Type;
  if (intent == dialogue::kIntentContinueWork || intent == dialogue::kIntentAnswerChoice) return;
  if (dialogue::ApproveSchemeIntent(r.Dir, userText) || dialogue::ContinueLike(r.Dir, userText) ||
      text::MatchesSchemeContext(r.State.PendingPlan, userText)) {
    return;
  }
  note(r, "待确认计划", "这一轮没有确认执行，方案已过期");
  r.State.PendingPlan.clear();
}

void suspendOrCleanStaleWork(Runner& r, std::string_view userText) {
  // A time job's work is its own for the whole run.
  if (r.DetachSession) return;
  // Chat brings no new task, and a cancel refers to the bound work, which unbinding here would
  // take away from it.
  if (text::ClearChatIntent(userText) || text::CancelWorkIntent(userText)) return;
  if (!blank(r.State.WorkID)) {
    const work::WorkList list = liveList(r);
    // An empty list has nothing pending either, so the item check keeps it from passing as
    // finished. ApplyUserDecision is only a probe: its result is dropped, and if the user's words
    // would change an item the work stays bound.
    if (!list.Items.empty() && !list.HasPending() && !dialogue::ContinueLike(r.Dir, userText) &&
        !routing::ApplyUserDecision(list, userText).changed) {
      note(r, "旧单已结清", "前序待办均已处于终态，本轮解绑旧工单 " + r.State.WorkID);
      r.State.WorkID.clear();
      r.State.PendingWork.clear();
    }
  }
  // Runs after the unbinding on purpose: if the finished work was all the session held, WorkID is
  // now blank, the first check in shouldSuspendForNewTask fails and the session is not rolled.
  if (shouldSuspendForNewTask(r, userText)) suspendActiveWork(r, userText);
}

// A pending question is looked at first, then a pending plan, then bound work or a checkpoint
// alone. The first one present decides by its own rules and the later branches are not reached.
bool shouldSuspendForNewTask(Runner& r, std::string_view userText) {
  const dialogue::State& s = r.State;
  if (blank(s.WorkID) && blank(s.PendingPlan) && blank(s.PendingQuestion) && blank(s.CheckpointID)) return false;
  if (text::ProgressQueryIntent(userText) || dialogue::ContinueLike(r.Dir, userText)) return false;
  if (!blank(s.PendingQuestion)) {
    const text::AnswerGuess guess = text::AnswerHint(s.PendingQuestion, userText);
    if (guess.sure && guess.answers) return false;
    if (dialogue::ConflictsWithActiveWork(r.Dir, userText, s)) return true;
    // Without a conflict, a question is given up only for a new task action that also shifts the
    // topic; either sign alone leaves it waiting.
    if (!text::HasNewTaskAction(userText)) return false;
    return dialogue::TopicShift(r.Dir, userText, s);
  }
  if (!blank(s.PendingPlan)) {
    if (dialogue::ApproveSchemeIntent(r.Dir, userText) || text::MatchesSchemeContext(s.PendingPlan, userText)) {
      return false;
    }
    if (dialogue::TopicShift(r.Dir, userText, s)) return true;
    if (dialogue::ConflictsWithActiveWork(r.Dir, userText, s)) return true;
    // A plan yields more easily than a question: an explicit task is enough here even when the
    // topic has not shifted.
    return text::ExplicitTaskIntent(userText);
  }
  if (dialogue::TopicShift(r.Dir, userText, s)) return true;
  return dialogue::ConflictsWithActiveWork(r.Dir, userText, s);
}

// The order matters. The scene of the old work is written while the runner still points at it,
// then the session rolls and the leftovers are cleared, and the save comes last so that the new
// summary and topic cut are stored too.
void suspendActiveWork(Runner& r, std::string_view userText) {
  const std::string oldWork = r.State.WorkID;
  if (!blank(oldWork)) {
    work::RefreshScene(r.Dir, oldWork, r.tools.TurnID, kSuspendReason, liveList(r), "");
  }
  note(r, "旧单自动挂起", "检测到明确新需求，已挂起前序状态（old_work=" + oldWork + "）并切换干净会话");
  rollSession(r);
  // The question, the plan and the checkpoint are what shouldSuspendForNewTask looks for; left in
  // place, they would open the way to another suspension at the next message.
  r.State.PendingQuestion.clear();
  r.State.PendingPlan.clear();
  r.State.Constraints.LastTopic.clear();
  dropCheckpoint(r);
  r.State.Summary = dialogue::ResetTopicSummary(r.State.Summary, userText, kTopicSummaryMax);
  r.State.TopicCut = dialogue::LatestChatID(r.Dir);
  (void)r.SaveRound();
}

// True means the user's words settled items awaiting confirmation and the new list was handed to
// saveLiveList. On false, nothing is saved or marked here.
bool acceptAwaitingConfirm(Runner& r, std::string_view userText) {
  if (blank(r.State.WorkID)) return false;
  work::AcceptResult a = work::AcceptAwaitingConfirm(liveList(r), userText);
  if (!a.accepted) return false;
  note(r, "待确认拍板", a.note);
  saveLiveList(r.Dir, r.State, r.tools.TurnID, r.tools.LastFailErr, std::move(a.list));
  r.tools.WorkTouched = true;
  return true;
}

}  // namespace tevako::kernel::run::internal
