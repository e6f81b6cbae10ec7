// Direct runs of one child agent inside a turn, and the scheme gate of the
// driving stage.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/text.h"
#include "kernel/agent/registry.h"
#include "kernel/dialogue/dispatch.h"
#include "kernel/dialogue/userturn.h"
#include "kernel/guard/errors.h"
#include "kernel/run/internal/agents.h"
#include "kernel/run/internal/experience.h"
#include "kernel/run/internal/followups.h"
#include "kernel/run/internal/gates.h"
#include "kernel/run/internal/route.h"
#include "kernel/run/internal/turn.h"
#include "kernel/work/workspace.h"

namespace tevako::kernel::run::internal {
namespace {

constexpr std::string_view kPlan = "修改计划";
constexpr std::string_view kReception = "接待";

using core::text::blank;

}  // namespace

// Something counts as pending if either a saved plan or an unfinished list item exists. The
// previous user message is tested as well as the current one, so a go-ahead given one message
// earlier still counts.
bool shouldExecuteScheme(Runner* r, std::string_view userText) {
  if (r == nullptr) return false;
  bool pending = !blank(r->State.PendingPlan);
  if (!pending) pending = liveList(*r).HasPending();
  return dialogue::ExecuteOrContinue(r->Dir, userText, pending) ||
         dialogue::ExecuteOrContinue(r->Dir, r->State.LastUser, pending);
}

// Reduces the event stream to one FollowUp. The child text is the last agent message that is not a
// placeholder; the hand-back is the last message with a question in it, whether from a tool or an
// agent, and a later message without one does not erase it.
FollowUp consumeWorkPlan(Runner& r, const core::Context& ctx, agentfw::EventStream& events) {
  FollowUp out;
  bool ended = false;
  events.Drain([&](const agentfw::Event& e) {
    // The first error settles the outcome; events that still arrive after it are ignored.
    if (ended) return;
    if (e.error) {
      ended = true;
      core::Error reason = r.guard.Reason(ctx, *e.error);
      // Both the guard's reason and the raw error are tested, as either may carry the circuit
      // stop. It leaves err unset, so callers treat the run as answered and not as failed.
      if (reason.is(guard::ErrCircuitOpen) || e.error->is(guard::ErrCircuitOpen)) {
        // The repeated-query stop ends only this run: what the child said,
        // or the stop itself, is its answer.
        note(r, "工具熔断", reason.message());
        std::string child(core::text::trim(out.child));
        if (child.empty()) child = std::string(core::text::trim(reason.message()));
        out.child = std::move(child);
        return;
      }
      out.err = std::move(reason);
      return;
    }
    if (!e.output) return;
    const std::string content(core::text::trim(e.output->content));
    if (content.empty()) return;
    if (e.output->role == agentfw::Role::kTool) {
      const std::string& tool = e.output->toolName;
      if (agent::IsCall(tool)) {
        const std::string display = agent::Display(tool);
        // The first agent tool to answer names the turn's route; later ones only add their layer.
        if (r.route.actual.empty() && !display.empty() && display != kReception) r.route.actual = display;
        noteTurnLayer(r, tool);
      }
    } else {
      touchExperience(r, kPlan);
      if (!isPlaceholder(content)) out.child = content;
    }
    // Keeps the whole message, not just the question picked out of it, because the text is parsed
    // again when it is folded into the result.
    if (!pickAsk(content, kPlan).question.empty()) out.handBack = content;
  });
  return out;
}

// Takes over the agent. The stream is drained before returning, while the local runner that
// produced it still exists; a runner that cannot be built comes back as the follow-up's error.
FollowUp directRun(Runner& r, const core::Context& ctx, std::unique_ptr<agentfw::ChatModelAgent> agent,
                   std::string_view query) {
  core::Result<agentfw::Runner> runner =
      agentfw::Runner::New({std::shared_ptr<agentfw::ChatModelAgent>(std::move(agent)), false, nullptr});
  if (!runner.ok()) return FollowUp{"", "", runner.error()};
  agentfw::EventStream events = runner->Query(ctx, query);
  return consumeWorkPlan(r, ctx, events);
}

// Hands a settled scheme to the plan agent. An empty FollowUp means that no run was started: there
// was no scheme, no go-ahead or no plan agent.
FollowUp startPlanAfterScheme(Runner& r, const core::Context& ctx, std::string_view userText,
                              std::string_view scheme) {
  if (blank(scheme) || !shouldExecuteScheme(&r, userText)) return {};
  if (std::optional<core::Error> done = ctx.err()) return FollowUp{"", "", *done};
  if (const std::optional<core::Error>& stop = r.guard.Stopped()) return FollowUp{"", "", *stop};

  std::optional<agent::Spec> spec = agent::Find(kPlan);
  if (!spec) return {};
  core::Result<std::unique_ptr<agentfw::ChatModelAgent>> agent = buildChildAgent(r, ctx, *spec);
  if (!agent.ok()) return FollowUp{"", "", agent.error()};

  note(r, "方案已定执行", "架构设计交回后交修改计划");
  noteTurnLayer(r, kPlan);
  // Set before the run, so the driving stage no longer takes this turn for one that only promised
  // to act.
  r.tools.WorkTouched = true;
  // The scheme goes in the position where a continuation round passes the last reply.
  const std::string query =
      dialogue::DispatchJSON(kSchemeInstruction, userText, r.State.LastUser, scheme, r.Dir, "");
  return directRun(r, ctx, std::move(*agent), query);
}

}  // namespace tevako::kernel::run::internal
