/*
 * Decides from the user's words whether the plan agent is dispatched directly: schemeGate when a
 * stored plan is approved, workReplay when unfinished work is to go on. An empty DirectRun means
 * the gate does not apply; otherwise it holds the agent's spec and the dispatch JSON. Both change
 * the live list only after their last early return, so a gate that declines leaves it as it was.
 */
#include "kernel/run/internal/gates.h"

#include <optional>
#include <string>
#include <utility>

#include "core/text.h"
#include "kernel/dialogue/dispatch.h"
#include "kernel/dialogue/userturn.h"
#include "kernel/routing/decide.h"
#include "kernel/routing/reroute.h"
#include "kernel/run/internal/turn.h"
#include "kernel/text/intent.h"
#include "kernel/work/planner.h"
#include "kernel/work/workspace.h"

namespace tevako::kernel::run::internal {
namespace {

constexpr std::string_view kPlan = "修改计划";

void keepList(Runner& r, work::WorkList list) {
  saveLiveList(r.Dir, r.State, r.tools.TurnID, r.tools.LastFailErr, std::move(list));
}

}  // namespace

DirectRun schemeGate(Runner& r, std::string_view userText) {
  if (text::ClearChatIntent(userText)) return {};
  if (dialogue::TopicShift(r.Dir, userText, r.State)) return {};
  const std::string scheme(core::text::trim(r.State.PendingPlan));
  if (scheme.empty()) return {};
  const work::WorkList list = liveList(r);
  // Words that merely ask for execution count only if they also match the stored plan's text; an
  // outright approval needs no such match.
  const bool approved = dialogue::ApproveSchemeIntent(r.Dir, userText) ||
                        (text::ExecuteSchemeIntent(userText) && text::MatchesSchemeContext(scheme, userText));
  // r.turnIntent must be set before this gate runs: a topic shift or plan rejection found there
  // overrides approval read from the words.
  const std::string& intent = r.turnIntent.Type;
  if (intent == dialogue::kIntentTopicShift || intent == dialogue::kIntentRejectPlan) return {};
  if (!approved) return {};
  std::optional<agent::Spec> spec = agent::Find(kPlan);
  if (!spec) return {};
  // Items awaiting the user's decision take the approving words as that
  // decision, unless the words answer a question still pending.
  if (core::text::trim(r.State.PendingQuestion).empty() && list.HasPending()) {
    // The decision works on the list read above; it is saved before the dispatch is returned, and
    // only when an item really changed.
    routing::Decision d = routing::ApplyUserDecision(list, userText);
    if (d.changed) {
      note(r, "执行门", "用户正文拍板：" + d.note);
      keepList(r, std::move(d.list));
    }
  }
  return {std::move(*spec), dialogue::DispatchJSON(kSchemeInstruction, userText, r.State.LastUser, scheme, r.Dir, ""),
          true};
}

DirectRun workReplay(Runner& r, std::string_view userText) {
  if (text::ClearChatIntent(userText) || text::CancelWorkIntent(userText)) return {};
  if (dialogue::TopicShift(r.Dir, userText, r.State)) return {};
  const work::WorkList list = liveList(r);
  // A list without pending items can still be resumed when routing has a hint for it.
  if (!list.HasPending() && routing::RouteHint(list).empty()) return {};
  if (!dialogue::ContinueLike(r.Dir, userText)) return {};
  std::optional<agent::Spec> spec = agent::Find(kPlan);
  if (!spec) return {};
  // Siblings waiting on each other would stall the replayed list at its
  // first blocked item; only a shared target file keeps them in order.
  work::SiblingDeps sib = work::DropSiblingDeps(list);
  if (sib.changed) {
    note(r, "待办续做", "去兄弟依赖：" + sib.note);
    keepList(r, std::move(sib.list));
  }
  // The previous reply goes where schemeGate passes the stored plan, so the plan agent picks up
  // from what was last said.
  return {std::move(*spec),
          dialogue::DispatchJSON(kContinueInstruction, userText, r.State.LastUser, r.State.LastReply, r.Dir, ""), true};
}

}  // namespace tevako::kernel::run::internal
