// The follow-up runs of a turn: after the main run, one child agent runs
// alone (a direct run: no streaming, no checkpoint) on a dispatch query
// inside the same turn, to carry out a scheme the user approved, to keep an
// open work list moving, or to make up for a dispatch the reception agent
// only talked about; and the stage that decides which of them a turn gets.
//
// Every follow-up answers with the same three values (FollowUp). All run on
// the turn's thread and borrow the runner.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agentfw/chat_model_agent.h"
#include "agentfw/runner.h"
#include "core/context.h"
#include "core/error.h"
#include "kernel/run/internal/pipeline.h"
#include "kernel/run/runner.h"

namespace tevako::kernel::run::internal {

// What a follow-up run gives back: the child agent's last words (empty when
// it said nothing), text meant for the user (typically questions; empty
// when none) and the error that stopped it. All empty: the follow-up did
// not apply.
struct FollowUp {
  std::string child;
  std::string handBack;
  std::optional<core::Error> err;
};

// The most rounds one turn's continuation runs the plan agent.
inline constexpr int kMaxContinueRounds = 40;

// The child agent's instruction when the reception agent only repeated the
// user's words back.
inline constexpr std::string_view kEchoInstruction =
    "接待没有派工，把用户原话原样返回了。只按用户这一句改完交回。不要出选项，不要做旧清单里的其它项。";
// The local executor's instruction when the reception agent talked instead
// of handing the task over.
inline constexpr std::string_view kTalkInstruction =
    "用户已要求继续做。不要再出选项、不要再等点头，立刻按用户原话做完交回。用户已给的图按 paths 或 attachments "
    "里的本地路径填 src。";

// ---- Direct runs and the scheme gate ----

// Whether the user's words (or, failing them, the previous message's)
// order the pending scheme carried out; without a scheme an open work list
// lets a continue-like message count. False for an absent runner.
bool shouldExecuteScheme(Runner* r, std::string_view userText);

// Reads a direct run's events to their end: the child's last words (no
// placeholders, no tool results), its last question text, and the stop
// reason. The repeated-query stop is no failure: the child's words, or the
// stop's own text, come back without an error ("工具熔断"). Every
// registered agent that answers is noted as a layer of the turn, the first
// one as the route's actual agent.
FollowUp consumeWorkPlan(Runner& r, const core::Context& ctx, agentfw::EventStream& events);

// Runs `agent` alone on `query` and reads it with consumeWorkPlan.
FollowUp directRun(Runner& r, const core::Context& ctx, std::unique_ptr<agentfw::ChatModelAgent> agent,
                   std::string_view query);

// The plan agent on an approved scheme ("方案已定执行"): nothing for a blank
// scheme or words that do not order it; a cancelled turn or a recorded stop
// error is returned without a run.
FollowUp startPlanAfterScheme(Runner& r, const core::Context& ctx, std::string_view userText,
                              std::string_view scheme);

// ---- Continuation ----

// Keeps the live work list moving in this turn, at most kMaxContinueRounds
// rounds of the plan agent on the current item: failed items rerouted,
// split or handed back, a decision or items that only await confirmation
// handed to the user, and the rounds ended when the same item stalls past
// its limit or the turn stops. The child texts of all rounds, joined by
// line feeds, come back on every path.
FollowUp continueWork(Runner& r, const core::Context& ctx, std::string_view userText);

// ---- Dispatch after talk ----

// Whether an executor was started in this turn.
bool executorDispatched(const Runner& r);

// The local executor on the user's words alone ("原话回声"); nothing when an
// executor already ran in this turn.
FollowUp startEchoLocal(Runner& r, const core::Context& ctx, std::string_view userText);

// Makes up for a dispatch the reception agent only talked about: the
// layer-top hand-back when an executor already ran; the open work list
// continued; the plan agent for a scheme or a large task; else the local
// executor with the reception agent's say as the previous result.
FollowUp startLocalAfterTalk(Runner& r, const core::Context& ctx, std::string_view userText, std::string_view say);

// Whether the model should be asked to decide on a dispatch: only for a
// direct reception reply without questions that is not the off-topic
// answer, to a message that is no clear-chat, cancel or progress request,
// with a pending question, an open work list, or a continue-like or
// explicit task message.
bool shouldAskDispatch(Runner& r, std::string_view userText, const HandoffResult& result);

// ---- The driving stage ----

// The third stage of a turn: the follow-ups the main run's result calls
// for, in a fixed order, folded into the result; then the result lines and
// changed paths refreshed and the say wrapped around the child results.
// A follow-up's error other than the model-call limit and the sub-task
// stop ends the turn with the result so far.
Executed driveWorklistAndScheme(Runner& r, const core::Context& ctx, std::string_view userText,
                                HandoffResult result);

}  // namespace tevako::kernel::run::internal
