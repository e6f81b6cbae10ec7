// The stages of a turn that the entry runs in order: preparation (start the
// turn, settle what the last one left, read the message, answer a progress
// question at once, clean up stale plans and work, resume an interrupted
// run or start a fresh one), execution (drain the run's events into the
// turn's result, a question for the user or a stop with its partial
// result) and the commit (status, summary, route sample, facts, reply
// budget, experience candidate, expired plan, pause file, the reply).
//
// Each function takes the runner it works on and runs on the turn's
// thread; the agent runs it starts are drained there too.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agentfw/runner.h"
#include "core/context.h"
#include "core/error.h"
#include "kernel/run/runner.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::run::internal {

// The result of a turn's agent run, before the commit turns it into the
// reply.
struct HandoffResult {
  std::string Status;                  // "COMPLETED" or "NEED_USER_CHOICE", set by the commit
  std::string Agent;                   // display name of the agent whose words answer the user
  std::string NextAgent;               // left empty by the turn
  std::string Say;                     // the words for the user
  std::string Raw;                     // the whole text the answer was taken from
  std::vector<std::string> Questions;  // questions for the user, one per entry
  std::vector<std::string> Results;    // a copy of the guard's result lines
  std::vector<std::string> Changed;    // the turn's changed paths

  friend bool operator==(const HandoffResult&, const HandoffResult&) = default;
};

// What preparation hands to execution and the commit.
struct turnPreparation {
  std::string user;  // the user's message as received
  // A chat runner's runs keep an interrupted run under the checkpoint id
  // "turn"; a detached runner's keep none.
  agentfw::RunOptions opts;
  bool resumed = false;  // the run was resumed from the stored checkpoint
  // The events of the started run; none when `short` is set.
  std::optional<agentfw::EventStream> iter;
  // Starts a fresh run for the same message; called again by execution when
  // a resume fails on its first event. Borrows the runner.
  std::function<core::Result<agentfw::EventStream>()> freshRun;
  // A result made without any agent (the progress answer); no run started.
  std::optional<HandoffResult> short_;
};

// The bare placeholders an agent may answer with, which count as no words.
bool isPlaceholder(std::string_view text);

// ---- Preparation ----

// Starts the turn and, in this order: settles the last turn's experience,
// applies a continue or clear-chat request, logs the fixed switches
// ("开关"), classifies the intent ("意图"), answers a progress question on a
// list with items at once (agent "接待", no model call, checkpoint and
// question untouched), expires a stale plan, unbinds or suspends stale
// work, accepts answers to items awaiting confirmation, decides whether the
// message answers the interrupted run's question and then resumes that run
// ("续跑"), or gives it up ("续跑放弃") and starts a fresh run. A failed
// resume call is logged "续跑失败" and runs fresh. Errors: a failed agent
// build or fresh start, and a guard stop while detecting the answer (the
// candidate dropped and the state saved first).
core::Result<turnPreparation> prepareTurn(Runner& r, const core::Context& ctx, std::string_view userText);

// The fresh run of the message: the checkpoint dropped, memories recalled
// and the route predicted, then the first that applies of the scheme gate,
// the choice replay and the work replay runs its child agent alone;
// otherwise the reception agent runs on the reception input. A build
// error is returned.
core::Result<agentfw::EventStream> freshRun(Runner& r, const core::Context& ctx, std::string_view userText,
                                            const agentfw::RunOptions& opts);

// Clears a pending plan ("待确认计划") unless the turn continues work,
// answers a choice, approves the scheme, is continue-like or belongs to
// the scheme.
void expireStalePlan(Runner& r, std::string_view userText);

// For a chat runner and a message that neither clears the chat nor cancels
// the work: a bound work whose items are all finished is unbound ("旧单已结
// 清") unless the message continues or decides on it; then the active work
// is suspended when the message is a new task.
void suspendOrCleanStaleWork(Runner& r, std::string_view userText);

// Whether the message is a new task that should set the bound work, plan,
// question or checkpoint aside.
bool shouldSuspendForNewTask(Runner& r, std::string_view userText);

// Sets the active work aside: its scene marked suspended, the session
// rolled, the question, plan and last topic cleared, the checkpoint
// dropped, the summary reset to 400 characters for the message, the topic
// cut at the latest chat row and the state saved ("旧单自动挂起").
void suspendActiveWork(Runner& r, std::string_view userText);

// With a bound work: the message as the answer to the live list's items
// awaiting confirmation; when accepted the list is saved, the work marked
// touched and true returned ("待确认拍板").
bool acceptAwaitingConfirm(Runner& r, std::string_view userText);

// ---- Execution ----

// Drains the prepared run on the calling thread into the turn's result.
// The short result comes back unchanged. An interrupt becomes a question
// for the user with the checkpoint "turn" kept (or, for a plan-shaped
// question, the say and the turn's pending scheme); a stop ends with the
// guard's reason as the error and a result holding the current agent and
// the result lines (the state saved, the candidate dropped, held reads
// kept for a stop on the call limit or deadline). A failed upload of the
// attachments the message names is an error the same way. A resume that
// fails on its first event runs fresh once; that start's error ends the
// turn with no result.
struct Executed {
  std::optional<HandoffResult> result;
  std::optional<core::Error> error;
};
Executed executeTurn(Runner& r, const core::Context& ctx, turnPreparation& prep);

// Folds a follow-up's hand-back into the result: question lines replace
// its questions; other text is added to the say when an executor ran in
// this turn and the say does not hold it yet.
void keepLayerHandback(Runner& r, HandoffResult* result, std::string_view text);

// Adds a child result's brief as a line of r.childNotes.
void noteChild(Runner& r, std::string_view text);

// ---- Commit ----

// Settles the turn's result and makes the reply; never fails.
AgentReply commitTurn(Runner& r, std::string_view userText, HandoffResult result, const turnPreparation& prep);

// For the guide's reply ("需求分析"): its words become the say (with the
// introduction sentence before the first reply on the site), its portrait
// the site portrait unless a tool wrote one, its facts remembered.
void applyGuideTurn(Runner& r, HandoffResult& result);

// Marks the list's current item as awaiting the user's confirmation of the
// question (cut to 80 characters) and saves the list; nothing without a
// current item or when the item already has that mark.
void markCurrentPending(Runner& r, work::WorkList list, std::string_view question);

}  // namespace tevako::kernel::run::internal
