// The first stage of a turn: from the user's message to a started run.
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/text.h"
#include "kernel/dialogue/dispatch.h"
#include "kernel/dialogue/state.h"
#include "kernel/dialogue/userturn.h"
#include "kernel/run/internal/agents.h"
#include "kernel/run/internal/experience.h"
#include "kernel/run/internal/gates.h"
#include "kernel/run/internal/memory_turn.h"
#include "kernel/run/internal/pause.h"
#include "kernel/run/internal/pipeline.h"
#include "kernel/run/internal/route.h"
#include "kernel/run/internal/turn.h"
#include "kernel/text/intent.h"
#include "kernel/work/brief.h"
#include "kernel/work/workspace.h"

namespace tevako::kernel::run::internal {
namespace {

constexpr std::string_view kCheckpointID = "turn";
// The three fixed switches of the kernel, written at every turn start so a
// run log tells how the turn was run: optional agents are not registered,
// interrupted runs resume from their checkpoint, experience memory is on.
constexpr std::string_view kSwitches = "Optional登记=false 续跑=true 经验=true";

using core::text::blank;

// A framework runner over one root agent. The reception agent of a chat
// runner keeps its interrupted runs in the site's checkpoint; direct child
// runs and a time job's runs keep none.
core::Result<agentfw::Runner> runnerOf(Runner& r, std::unique_ptr<agentfw::ChatModelAgent> root, bool checkpoints) {
  std::shared_ptr<agentfw::CheckpointStore> store;
  if (checkpoints && !r.DetachSession) store = std::make_shared<dialogue::Checkpoints>(r.Dir);
  return agentfw::Runner::New({std::shared_ptr<agentfw::ChatModelAgent>(std::move(root)), false, std::move(store)});
}

core::Result<agentfw::Runner> receptionRunner(Runner& r, const core::Context& ctx) {
  auto root = buildReceptionAgent(r, ctx);
  if (!root.ok()) return root.error();
  return runnerOf(r, std::move(*root), true);
}

// One child agent run alone on a query.
core::Result<agentfw::EventStream> runAlone(Runner& r, const core::Context& ctx, const agent::Spec& spec,
                                            std::string_view query, const agentfw::RunOptions& opts) {
  auto child = buildChildAgent(r, ctx, spec);
  if (!child.ok()) return child.error();
  auto runner = runnerOf(r, std::move(*child), false);
  if (!runner.ok()) return runner.error();
  return runner->Query(ctx, query, opts);
}

}  // namespace

core::Result<agentfw::EventStream> freshRun(Runner& r, const core::Context& ctx, std::string_view userText,
                                            const agentfw::RunOptions& opts) {
  if (!blank(r.State.CheckpointID) || !blank(r.State.InterruptID)) dropCheckpoint(r);
  recall(r, userText);
  predictRoute(r, userText);

  // Nothing runs before the stream is drained, so the steps are logged
  // once the agent is built and before any of its events.
  if (DirectRun gate = schemeGate(r, userText); gate.found) {
    auto run = runAlone(r, ctx, gate.spec, gate.query, opts);
    if (!run.ok()) return run;
    note(r, "执行门", "方案已在，按用户原话交修改计划");
    r.tools.WorkTouched = true;
    return run;
  }
  if (DirectRun choice = choiceReplay(r, userText); choice.found) {
    auto run = runAlone(r, ctx, choice.spec, dialogue::AttachTask(choice.query, taskFor(r, choice.spec.Call)), {});
    if (!run.ok()) return run;
    r.choiceReplayed = true;
    note(r, "选择交回", choice.spec.Name + " 不经接待改写");
    return run;
  }
  if (DirectRun replay = workReplay(r, userText); replay.found) {
    auto run = runAlone(r, ctx, replay.spec, replay.query, {});
    if (!run.ok()) return run;
    note(r, "待办续做", replay.spec.Name + " 不经接待改写");
    r.tools.WorkTouched = true;
    return run;
  }
  auto runner = receptionRunner(r, ctx);
  if (!runner.ok()) return runner.error();
  return runner->Query(ctx, receptionQuery(r, userText), opts);
}

core::Result<turnPreparation> prepareTurn(Runner& r, const core::Context& ctx, std::string_view userText) {
  beginTurn(r, ctx);
  r.tools.User = std::string(userText);
  r.State.Constraints.LastTopic.clear();
  settleSuccess(r, userText, true);
  applyContinue(r, userText);
  applyClearChat(r, userText);
  note(r, "开关", kSwitches);

  const bool shifted = dialogue::TopicShift(r.Dir, userText, dialogue::State(r.State));
  const bool openWork = liveList(r).HasPending() || !blank(r.State.PendingPlan);
  r.turnIntent = dialogue::ClassifyIntent(r.Dir, userText, r.State.PendingQuestion, openWork, shifted);
  note(r, "意图", r.turnIntent.Type);

  turnPreparation prep;
  prep.user = std::string(userText);

  // A pure progress question is answered from the list the program keeps:
  // no agent runs, and a waiting question keeps waiting.
  if (text::ProgressQueryIntent(userText)) {
    const work::WorkList list = liveList(r);
    const std::string brief = list.Items.empty() ? "" : work::ProgressBrief(list);
    if (!brief.empty()) {
      note(r, "进度查询", "按程序保管的待办直接回用户，不丢检查点");
      HandoffResult h;
      h.Agent = "接待";
      h.Say = brief;
      h.Raw = brief;
      h.Results = r.guard.Lines;
      prep.short_ = std::move(h);
      return prep;
    }
  }

  expireStalePlan(r, userText);
  suspendOrCleanStaleWork(r, userText);
  (void)acceptAwaitingConfirm(r, userText);

  bool answers = false;
  if (canResume(r)) {
    answers = isAnswer(r, ctx, userText);
    if (const std::optional<core::Error>& stop = r.guard.Stopped()) {
      dropExperience(r);
      (void)r.SaveRound();
      return *stop;
    }
  }

  if (!r.DetachSession) prep.opts.checkpointId = std::string(kCheckpointID);

  if (answers) {
    auto runner = receptionRunner(r, ctx);
    if (!runner.ok()) return runner.error();
    auto resumed = runner->Resume(ctx, r.State.CheckpointID, {{r.State.InterruptID, std::string(userText)}}, prep.opts);
    if (!resumed.ok()) {
      note(r, "续跑失败", resumed.error().message());
      dropCheckpoint(r);
    } else {
      restoreAskCalls(r);
      note(r, "续跑", r.State.LastAgent + " " + r.State.InterruptID);
      prep.resumed = true;
      prep.iter = std::move(*resumed);
    }
  } else if (canResume(r)) {
    note(r, "续跑放弃", "用户换了话题");
    r.State.PendingQuestion.clear();
    dropCheckpoint(r);
  }

  Runner* runner = &r;
  const core::Context turnCtx = ctx;
  const agentfw::RunOptions opts = prep.opts;
  prep.freshRun = [runner, turnCtx, user = prep.user, opts]() { return freshRun(*runner, turnCtx, user, opts); };
  if (!prep.resumed) {
    auto fresh = prep.freshRun();
    if (!fresh.ok()) return fresh.error();
    prep.iter = std::move(*fresh);
  }
  return prep;
}

}  // namespace tevako::kernel::run::internal
