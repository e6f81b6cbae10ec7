// The third stage of a turn: the follow-up runs the main run's result
// calls for, folded into the turn's result.
#include <optional>
#include <string>
#include <utility>

#include "core/text.h"
#include "kernel/dialogue/userturn.h"
#include "kernel/run/errors.h"
#include "kernel/run/internal/agents.h"
#include "kernel/run/internal/experience.h"
#include "kernel/run/internal/followups.h"
#include "kernel/run/internal/pause.h"
#include "kernel/run/internal/route.h"
#include "kernel/run/internal/talk.h"
#include "kernel/run/internal/turn.h"
#include "kernel/text/intent.h"
#include "kernel/text/strings.h"
#include "kernel/work/workspace.h"

namespace tevako::kernel::run::internal {
namespace {

constexpr std::string_view kArchitect = "架构设计";
constexpr std::string_view kGuide = "需求分析";
constexpr std::string_view kPlan = "修改计划";
constexpr std::string_view kLocal = "本地执行";
constexpr std::string_view kReception = "接待";

using core::text::blank;
std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

// Only these two stops let the turn go on to its commit.
bool goesOn(const core::Error& err) { return err.is(ErrModelCallLimit) || err.is(ErrSubtaskStuck); }

void refresh(const Runner& r, HandoffResult& result) {
  result.Results = r.guard.Lines;
  result.Changed = changedFrom(r.guard.Calls);
}

// Folds one follow-up into the result: its child text noted (its agent
// then answers), its hand-back kept. A stop that ends the turn drops the
// experience candidate, saves the state, becomes the guard's stop error
// (unless one is recorded) and comes back as `fatal`; the two stops that
// let the turn go on come back as `goingOn`.
struct Folded {
  std::optional<core::Error> fatal;
  std::optional<core::Error> goingOn;
};
Folded fold(Runner& r, HandoffResult& result, FollowUp f, std::string_view agent) {
  if (!blank(f.child)) {
    noteChild(r, f.child);
    result.Agent = std::string(agent);
  }
  if (!f.handBack.empty()) keepLayerHandback(r, &result, f.handBack);
  if (!f.err) return {};
  if (goesOn(*f.err)) return {std::nullopt, f.err};
  dropExperience(r);
  (void)r.SaveRound();
  (void)r.guard.Stop(*f.err);
  return {f.err, std::nullopt};
}

// A going-on stop of a continuation or a dispatch keeps what was read for
// the next "go on".
void pauseOn(Runner& r, const std::optional<core::Error>& err, std::string_view title) {
  if (!err) return;
  saveReadPause(r);
  note(r, title, err->message());
}

}  // namespace

Executed driveWorklistAndScheme(Runner& r, const core::Context& ctx, std::string_view userText,
                                HandoffResult result) {
  if (text::ProgressQueryIntent(userText)) {
    refresh(r, result);
    return {std::move(result), std::nullopt};
  }

  // An architect asking A/B/C while the list is being carried out does not
  // stop the list: the question waits on the current item.
  if (!result.Questions.empty() && result.Agent == kArchitect &&
      !dialogue::TopicShift(r.Dir, userText, r.State) && !text::CorrectionIntent(userText)) {
    work::WorkList list = liveList(r);
    if (list.HasPending()) {
      markCurrentPending(r, std::move(list), text::join(result.Questions, "\n"));
      dropCheckpoint(r);
      note(r, "清单在执行", "架构设计不再问 A/B/C，当前项标待确认，其它项继续");
      result.Questions.clear();
    }
  }

  std::string plan = trimmed(r.pendingScheme);
  if (!plan.empty()) r.State.PendingPlan = plan;
  if (plan.empty() && result.Agent == kArchitect) {
    plan = trimmed(result.Say);
    r.State.PendingPlan = plan;
  }

  if (result.Questions.empty() && !plan.empty() && (result.Agent == kArchitect || result.Agent == kGuide) &&
      shouldExecuteScheme(&r, userText)) {
    if (r.choiceReplayed) plan = trimmed(plan + "\n\n用户本轮选择：\n" + std::string(userText));
    if (result.Agent == kGuide && !blank(result.Say)) plan = trimmed(plan + "\n\n需求分析收尾：\n" + result.Say);
    Folded f = fold(r, result, startPlanAfterScheme(r, ctx, userText, plan), kPlan);
    if (f.fatal) return {std::move(result), f.fatal};
  } else if ((r.tools.WorkTouched || dialogue::ContinueIntent(r.Dir, userText)) && result.Questions.empty()) {
    Folded f = fold(r, result, continueWork(r, ctx, userText), kPlan);
    if (f.fatal) return {std::move(result), f.fatal};
    pauseOn(r, f.goingOn, "待办暂停");
  }

  if (result.Agent == kPlan && result.Questions.empty()) r.State.PendingPlan.clear();

  const bool isReception = result.Agent.empty() || result.Agent == kReception;
  bool echoed = false;
  if (result.Questions.empty() && !executorDispatched(r) && isReception &&
      replyEchoesUser(blank(result.Say) ? result.Raw : result.Say, userText) && !text::ClearChatIntent(userText) &&
      !text::CancelWorkIntent(userText)) {
    echoed = true;
    note(r, "原话回声", "接待未派工，按用户原话直接交本地，不接旧清单");
    Folded f = fold(r, result, startEchoLocal(r, ctx, userText), kLocal);
    if (f.fatal) return {std::move(result), f.fatal};
    pauseOn(r, f.goingOn, "补派暂停");
  }

  const bool promised = replyPromisesExec(result.Say);
  const bool idle = replyIdlePromise(result.Say) && !r.tools.WorkTouched && routeActual(r) == "直接回复";
  bool talked = false;
  if (result.Questions.empty() && !executorDispatched(r) && (promised || idle)) {
    talked = true;
    if (promised) {
      note(r, "交回补派", "回复写了交给执行，本轮尚未执行");
    } else {
      note(r, "空转补派", "接待只说接着做却未动手，补派修改计划一次");
    }
    Folded f = fold(r, result, startLocalAfterTalk(r, ctx, userText, result.Say), kLocal);
    if (f.fatal) return {std::move(result), f.fatal};
    pauseOn(r, f.goingOn, "补派暂停");
  }
  // The model is asked last, when none of the cheap tests applied.
  if (!talked && !echoed && !executorDispatched(r) && shouldAskDispatch(r, userText, result) &&
      llmShouldDispatch(r, ctx, userText, result.Say)) {
    Folded f = fold(r, result, startLocalAfterTalk(r, ctx, userText, result.Say), kLocal);
    if (f.fatal) return {std::move(result), f.fatal};
    pauseOn(r, f.goingOn, "补派暂停");
  }

  refresh(r, result);
  if (!blank(r.childNotes)) result.Say = wrapUserReply(ctx, userText, result.Say, r.childNotes);
  return {std::move(result), std::nullopt};
}

}  // namespace tevako::kernel::run::internal
