// Continuation rounds: the plan agent run again and again on the live work
// list's current item within one turn.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "kernel/agent/registry.h"
#include "kernel/dialogue/dispatch.h"
#include "kernel/dialogue/userturn.h"
#include "kernel/routing/reroute.h"
#include "kernel/run/internal/agents.h"
#include "kernel/run/internal/followups.h"
#include "kernel/run/internal/gates.h"
#include "kernel/run/internal/route.h"
#include "kernel/run/internal/turn.h"
#include "kernel/text/intent.h"
#include "kernel/text/strings.h"
#include "kernel/work/workspace.h"

namespace tevako::kernel::run::internal {
namespace {

constexpr std::string_view kPlan = "修改计划";

// The stall log names this many empty rounds, the count at which
// MarkCurrentStall gives up on an item.
constexpr std::string_view kStallRounds = "3";

// The loop works on its own copy of the list and reads a new one through liveList each round, so a
// change has to be saved here before the next round can build on it.
void keepList(Runner& r, work::WorkList list) {
  saveLiveList(r.Dir, r.State, r.tools.TurnID, r.tools.LastFailErr, std::move(list));
}

// Equal non-empty ids settle the match even when the wording was changed. In every other case,
// differing ids included, owner and task text decide: t1 and t2 with the same Who and What count
// as the same item.
bool sameItem(const work::WorkItem& a, const work::WorkItem& b) {
  if (!a.ID.empty() && !b.ID.empty() && a.ID == b.ID) return true;
  return a.Who == b.Who && a.What == b.What;
}

}  // namespace

bool executorDispatched(const Runner& r) { return r.touched.contains(std::string(kExecutorMark)) || execTouched(r); }

// Works through the list until it is empty, needs the user, stalls, fails or runs out of rounds.
// An empty FollowUp means there was nothing to go on with. Otherwise it carries the texts of the
// rounds run so far, with a hand-back or an error where one ended the loop.
FollowUp continueWork(Runner& r, const core::Context& ctx, std::string_view userText) {
  if (text::CancelWorkIntent(userText) || text::ClearChatIntent(userText)) return {};
  const bool newTopic = r.rolledThisTurn || dialogue::TopicShift(r.Dir, userText, r.State);
  if (newTopic) {
    // After a change of topic only a list begun in this very turn goes on.
    const std::string_view work = core::text::trim(r.State.WorkID);
    if (work.empty() || work == r.turnStartWork) return {};
  }
  if (!r.tools.WorkTouched && !dialogue::ContinueIntent(r.Dir, userText)) return {};

  std::vector<std::string> texts;
  // The exits below go through here, so what earlier rounds said is still returned when a later
  // round fails or asks something.
  auto done = [&](std::string handBack, std::optional<core::Error> err) {
    return FollowUp{text::join(texts, "\n"), std::move(handBack), std::move(err)};
  };

  // A reroute uses up a round just as an agent run does, so the limit also ends a list that is
  // rerouted over and over.
  for (int round = 0; round < kMaxContinueRounds; ++round) {
    work::WorkList list = liveList(r);
    if (std::optional<core::Error> err = ctx.err()) return done("", *err);
    if (const std::optional<core::Error>& stop = r.guard.Stopped()) return done("", *stop);

    const std::string hint = routing::RouteHint(list);
    if (hint == "接待") return done(routing::NeedUserAsk(list), std::nullopt);
    // Both hints first try a rewrite of the failed route; only "换路" may then try to split the
    // targets. When neither changes the list, the failure is handed back at once, because another
    // round would meet the same list and the same hint.
    if (hint == "换路" || hint == "用户") {
      routing::Reroute rw = routing::RewriteFailedRoute(list);
      if (rw.changed) {
        note(r, "失败换路", rw.note);
        keepList(r, std::move(rw.list));
        continue;
      }
      if (hint == "换路") {
        routing::Reroute split = routing::SplitFailedTargets(list);
        if (split.changed) {
          note(r, "失败换路", split.note);
          keepList(r, std::move(split.list));
          continue;
        }
      }
      if (executorDispatched(r)) note(r, "层数到顶", "本轮已经派过执行者，不再嵌套修改计划或启动架构设计");
      return done(routing::FailHandback(list), std::nullopt);
    }

    if (!list.HasPending()) break;
    if (list.OnlyAwaitingConfirm()) {
      note(r, "待确认", "只剩待确认项，把问题交给用户");
      return done("----需要补充的问题----\n" + text::join(work::AwaitingConfirmQuestions(list), "\n"), std::nullopt);
    }
    // A copy from before the run, compared below with the item that is current afterwards.
    const work::WorkItem item = list.Current();

    std::optional<agent::Spec> spec = agent::Find(kPlan);
    if (!spec) break;
    core::Result<std::unique_ptr<agentfw::ChatModelAgent>> agent = buildChildAgent(r, ctx, *spec);
    if (!agent.ok()) return done("", agent.error());

    note(r, "待办续派", item.Who + " — " + item.What);
    noteTurnLayer(r, kPlan);
    const std::string query =
        dialogue::DispatchJSON(kContinueInstruction, userText, r.State.LastUser, r.State.LastReply, r.Dir, "");
    FollowUp run = directRun(r, ctx, std::move(*agent), query);
    // Collected before the error test, so a run that failed halfway still contributes its words.
    if (!core::text::trim(run.child).empty()) texts.push_back(run.child);
    if (run.err) return done(std::move(run.handBack), std::move(run.err));
    if (!run.handBack.empty()) return done(std::move(run.handBack), std::nullopt);

    // If the run finished t1 and t2 is now current, the items differ and the next round starts
    // with no stall marked. If t1 is still current, the stall is marked and saved even below the
    // limit, so that the count carries over to the next round.
    if (sameItem(item, liveList(r).Current())) {
      work::WorkList again = liveList(r);
      const bool stalled = again.MarkCurrentStall();
      keepList(r, std::move(again));
      if (stalled) {
        note(r, "待办未推进",
             "当前任务「" + item.Who + " — " + item.What + "」连续空转 " + std::string(kStallRounds) +
                 " 次，硬熔断停止自动续派");
        break;
      }
      note(r, "待办未推进", "当前任务尚未勾掉，继续重试");
    }
  }
  return done("", std::nullopt);
}

}  // namespace tevako::kernel::run::internal
