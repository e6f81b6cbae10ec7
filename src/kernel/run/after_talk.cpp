// The dispatch a reception agent only talked about, made up for by one
// follow-up run of the local executor or the plan agent.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/text.h"
#include "kernel/agent/registry.h"
#include "kernel/dialogue/dispatch.h"
#include "kernel/dialogue/userturn.h"
#include "kernel/run/internal/agents.h"
#include "kernel/run/internal/followups.h"
#include "kernel/run/internal/gates.h"
#include "kernel/run/internal/route.h"
#include "kernel/run/internal/talk.h"
#include "kernel/run/internal/turn.h"
#include "kernel/text/intent.h"
#include "kernel/work/workspace.h"

namespace tevako::kernel::run::internal {
namespace {

constexpr std::string_view kPlan = "修改计划";
constexpr std::string_view kLocal = "本地执行";
constexpr std::string_view kReception = "接待";

// A local run sees no current work item while it runs; the flag is given
// back its earlier value whatever the outcome.
FollowUp directLocal(Runner& r, const core::Context& ctx, std::unique_ptr<agentfw::ChatModelAgent> agent,
                     std::string_view query) {
  const bool before = r.tools.DirectDispatch;
  r.tools.DirectDispatch = true;
  FollowUp out = directRun(r, ctx, std::move(agent), query);
  r.tools.DirectDispatch = before;
  return out;
}

}  // namespace

FollowUp startEchoLocal(Runner& r, const core::Context& ctx, std::string_view userText) {
  // An executor already dispatched this turn rules out a second one here; the empty FollowUp
  // carries neither text nor error.
  if (executorDispatched(r)) return {};
  std::optional<agent::Spec> spec = agent::Find(kLocal);
  if (!spec) return {};
  core::Result<std::unique_ptr<agentfw::ChatModelAgent>> agent = buildChildAgent(r, ctx, *spec);
  if (!agent.ok()) return FollowUp{"", "", agent.error()};
  // Filled only when empty, so a route recorded earlier in the turn is kept.
  if (r.route.actual.empty()) r.route.actual = std::string(kLocal);
  noteTurnLayer(r, kLocal);
  // Only the user's own words go: no earlier message or result that could
  // pull old work in.
  const std::string query = dialogue::DispatchJSON(kEchoInstruction, userText, "", "", r.Dir, "");
  return directLocal(r, ctx, std::move(*agent), query);
}

FollowUp startLocalAfterTalk(Runner& r, const core::Context& ctx, std::string_view userText, std::string_view say) {
  // The same limit as in startEchoLocal, but here the user gets an answer: the text built from the
  // live list, or the fixed sentence when that text is empty.
  if (executorDispatched(r)) {
    note(r, "层数到顶", "本轮已经派过执行者，不再嵌套修改计划");
    std::string ask = layerTopAsk(liveList(r));
    if (ask.empty()) ask = "已做成的见本轮结果。本轮已派过执行者，不再往下嵌套。";
    return FollowUp{"", std::move(ask), std::nullopt};
  }

  const bool movedAway =
      r.rolledThisTurn || dialogue::TopicShift(r.Dir, userText, r.State) || text::ClearChatIntent(userText);
  const std::string_view work = core::text::trim(r.State.WorkID);
  // Moving to another topic switches the old list off only if this turn has not opened a new one.
  // With turnStartWork "w1", a WorkID still "w1" is old and gets skipped; a WorkID of "w2" was set
  // during the turn, so its pending items are still continued below.
  const bool oldWorkOff = movedAway && (work.empty() || r.State.WorkID == r.turnStartWork);
  // Checked before any planning, so open items are carried on instead of being planned a second
  // time.
  if (!oldWorkOff && liveList(r).HasPending()) {
    r.tools.WorkTouched = true;
    return continueWork(r, ctx, userText);
  }

  // The stored plan comes first; what the reception just said stands in when that plan is blank.
  std::string scheme(core::text::trim(r.State.PendingPlan));
  if (scheme.empty()) scheme = std::string(core::text::trim(say));

  // One sign is enough. A stored plan alone sends even a small request to the plan agent, since
  // the local run below is not handed that plan.
  if (shouldExecuteScheme(&r, userText) || !core::text::trim(r.State.PendingPlan).empty() ||
      largeExecTask(userText, say)) {
    std::optional<agent::Spec> spec = agent::Find(kPlan);
    if (!spec) return {};
    core::Result<std::unique_ptr<agentfw::ChatModelAgent>> agent = buildChildAgent(r, ctx, *spec);
    if (!agent.ok()) return FollowUp{"", "", agent.error()};
    note(r, "口头安排补派", "大任务交修改计划先拆清单");
    noteTurnLayer(r, kPlan);
    // Set before the run so that commitTurn adds a completed-work line for this turn even if no
    // changed file is reported.
    r.tools.WorkTouched = true;
    const std::string query =
        dialogue::DispatchJSON(kSchemeInstruction, userText, r.State.LastUser, scheme, r.Dir, "");
    return directRun(r, ctx, std::move(*agent), query);
  }

  std::optional<agent::Spec> spec = agent::Find(kLocal);
  if (!spec) return {};
  core::Result<std::unique_ptr<agentfw::ChatModelAgent>> agent = buildChildAgent(r, ctx, *spec);
  if (!agent.ok()) return FollowUp{"", "", agent.error()};
  note(r, "口头安排补派", "模型判断接待未交执行，交本地");
  noteTurnLayer(r, kLocal);
  const std::string query = dialogue::DispatchJSON(kTalkInstruction, userText, r.State.LastUser, say, r.Dir, "");
  return directLocal(r, ctx, std::move(*agent), query);
}

// Works by exclusion first, then looks for a sign of work. Questions, another agent's answer, a
// route other than a direct reply, and chat, cancel or progress wording each end it with false, so
// cancelling wins even while a question is pending.
bool shouldAskDispatch(Runner& r, std::string_view userText, const HandoffResult& result) {
  if (!result.Questions.empty()) return false;
  if (!result.Agent.empty() && result.Agent != kReception) return false;
  if (routeActual(r) != "直接回复") return false;
  if (core::text::trim(result.Say) == kOffTopicAnswer) return false;
  if (text::ClearChatIntent(userText) || text::CancelWorkIntent(userText) || text::ProgressQueryIntent(userText)) {
    return false;
  }
  // With a question pending, whatever got past the exclusions is taken as its answer, so no
  // further sign of work is needed.
  if (!core::text::trim(r.State.PendingQuestion).empty()) return true;
  return liveList(r).HasPending() || dialogue::ContinueLike(r.Dir, userText) || text::ExplicitTaskIntent(userText);
}

}  // namespace tevako::kernel::run::internal
