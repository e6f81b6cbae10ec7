// Which agent takes a request, and whether a message answers the question
// the agents asked last: the route predicted from the confirmed samples of
// earlier turns, compared with the agent that really took the request and
// kept as a new sample for the next turn to confirm or void; the layers of
// agents a turn ran through; the recognition of an answer that lets an
// interrupted run resume or sends a choice straight back to the agent that
// asked.
//
// Each function takes the runner it works on and runs on the turn's thread.
// Memory failures never stop a turn: they are traced and the turn goes on.
#pragma once

#include <string>
#include <string_view>

#include "agentfw/event.h"
#include "core/context.h"
#include "kernel/agent/registry.h"
#include "kernel/run/runner.h"

namespace tevako::kernel::run::internal {

// The per-turn mark of an executor (an agent under the plan agent) that
// was started in this turn.
inline constexpr std::string_view kExecutorMark = "本轮已派执行者";

// ---- The turn's layers ----

// An agent answered in this turn: its name (call or display name, trimmed;
// nothing when blank) as a display name; when that agent works under the
// plan agent, the turn gets kExecutorMark.
void noteTurnLayer(Runner& r, std::string_view name);

// Whether a tool call of this turn was made by an agent that works under
// the plan agent.
bool execTouched(const Runner& r);

// The agent that really took the request: the route's actual agent when
// set; else "界面:" and the tool of the reception agent's first call; else
// "直接回复".
std::string routeActual(const Runner& r);

// ---- Route prediction ----

// Predicts the agent of the message from the confirmed samples, reusing
// the recalled query vector; keeps the prediction, its vector and tag in
// r.route and notes it ("分派预测").
void predictRoute(Runner& r, std::string_view userText);

// Settles the pending samples by the approval of `reply` and the user's
// text (noted "分派样本确认" when there were any), then, unless the turn was
// resumed, compares prediction and routeActual ("分派对比") and keeps the
// pair as a new pending sample. A direct reply to an explicit task keeps
// no sample ("分派样本跳过"). Nothing for a detached runner.
void finishRoute(Runner& r, std::string_view reply, std::string_view userText, bool resumed);

// ---- Answer detection ----

// A child agent to run alone on a query instead of the reception agent.
struct DirectRun {
  agent::Spec spec;
  std::string query;
  bool found = false;
};

// The user's answer to a question an agent asked without a checkpoint: to
// the agent that asked (the local executor when that was the reception
// agent or nobody), as the choice request, when the message is a continue
// phrase or surely answers the question. Not found for a clear-chat
// request, no pending question, a new topic or an agent the registry does
// not know.
DirectRun choiceReplay(Runner& r, std::string_view userText);

// An interrupted run waits: its checkpoint, interrupt and question are all
// set.
bool canResume(const Runner& r);

// Whether the message answers the pending question: the program's sure
// guess (noted "追问回答预判"), else the reception agent's guarded model
// asked for "是" or "否" (counted against the turn's budget). A failed call
// or an empty answer counts as no.
bool isAnswer(Runner& r, const core::Context& ctx, std::string_view userText);

// The root cause of an interrupt: its id and its info when that is text
// (trimmed, else ""); two empty texts without information or without an
// entry marked as the root cause.
struct AskRoot {
  std::string id;
  std::string question;
};
AskRoot askRoot(const agentfw::AgentAction* action);

}  // namespace tevako::kernel::run::internal
