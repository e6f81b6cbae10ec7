/*
 * Learns which agent a request goes to, and decides whether a message belongs to an earlier
 * question. The prediction from long-term memory rests in r.route until finishRoute compares it
 * with what really ran, settles the stored samples by the user's reaction and keeps a new one. The
 * other functions read the dialogue state: choiceReplay builds a request straight for the last
 * agent, canResume and isAnswer judge whether an interrupted run can take the message, and askRoot
 * draws the id and question out of an interrupted action.
 */
#include "kernel/run/internal/route.h"

#include <string>
#include <utility>

#include "core/text.h"
#include "kernel/dialogue/question.h"
#include "kernel/dialogue/reply.h"
#include "kernel/dialogue/userturn.h"
#include "kernel/llm/refs.h"
#include "kernel/run/internal/agents.h"
#include "kernel/run/internal/turn.h"
#include "kernel/text/intent.h"

namespace tevako::kernel::run::internal {
namespace {

constexpr std::string_view kReception = "接待";
constexpr std::string_view kLocal = "本地执行";
constexpr std::string_view kDirectReply = "直接回复";

core::Context turnCtx(const Runner& r) { return r.workCtx.value_or(core::Context::background()); }

using core::text::blank;

// A display name with no spec counts as not under the plan, so unknown agents leave no executor
// mark.
bool underPlan(std::string_view display) {
  std::optional<agent::Spec> spec = agent::Find(display);
  return spec && spec->UnderPlan;
}

}  // namespace

void noteTurnLayer(Runner& r, std::string_view name) {
  const std::string_view trimmed = core::text::trim(name);
  if (trimmed.empty()) return;
  if (underPlan(agent::Display(trimmed))) r.touched.insert(std::string(kExecutorMark));
}

// Reads the calls the guard recorded, not r.touched, so a mark set by noteTurnLayer alone does not
// make this true.
bool execTouched(const Runner& r) {
  for (const guard::Call& c : r.guard.Calls) {
    if (underPlan(agent::Display(c.Agent))) return true;
  }
  return false;
}

// The agent already named in r.route.actual wins. Without one, the first call made by the
// reception agent itself counts, so a call X gives "界面:X"; calls by other agents are passed over.
// With neither, the turn was a direct reply.
std::string routeActual(const Runner& r) {
  if (!r.route.actual.empty()) return r.route.actual;
  for (const guard::Call& c : r.guard.Calls) {
    if (c.Agent == kReception) return "界面:" + c.Name;
  }
  return std::string(kDirectReply);
}

// What recall left in r.recalled is offered as the query vector, so recall has to come first. The
// vector and tag that come back stay with the prediction because finishRoute hands both to
// KeepRoute.
void predictRoute(Runner& r, std::string_view userText) {
  memory::Prediction p = memory(r).PredictRoute(turnCtx(r), userText, r.recalled.Query, r.recalled.QueryTag);
  r.route.predicted = std::move(p.Route);
  r.route.vec = std::move(p.Query);
  r.route.tag = std::move(p.QueryTag);
  note(r, "分派预测", r.route.predicted.Text());
}

void finishRoute(Runner& r, std::string_view reply, std::string_view userText, bool resumed) {
  // Time jobs learn no routes: their requests are written by the operator
  // once and replayed, not said anew.
  if (r.DetachSession) return;
  const memory::Memory m = memory(r);
  const bool approved = dialogue::Approved(reply, userText);
  // Settling comes before KeepRoute, so this turn's verdict cannot fall on the sample this turn
  // adds. It also comes before the resumed check, so a resumed turn still settles. With nothing
  // settled, no note is written.
  if (m.SettleRoute(approved) > 0) note(r, "分派样本确认", approved ? "认可" : "作废");
  // A resumed turn answers a question; its request was sampled when asked.
  if (resumed) return;

  const std::string actual = routeActual(r);
  const memory::Route& predicted = r.route.predicted;
  std::string verdict = predicted.Agent.empty() ? "无预测" : predicted.Agent == actual ? "一致" : "不一致";
  note(r, "分派对比", "预测=" + predicted.Text() + " 实际=" + actual + " " + verdict);
  // A clear task that ended in a direct reply is no route worth learning: kept as a sample, it
  // would stand as an example of answering such requests without any agent.
  if (actual == kDirectReply && text::ExplicitTaskIntent(userText)) {
    note(r, "分派样本跳过", "明确任务未调用任何子角色或界面函数，不记入路由样本");
    return;
  }
  m.KeepRoute(userText, actual, predicted, r.route.vec, r.route.tag);
}

// Each failed check returns an empty DirectRun, meaning no replay. The checks need a pending
// question, a message that neither is chat nor shifts the topic, a known agent, and a sign that
// the user is answering or wants to go on.
DirectRun choiceReplay(Runner& r, std::string_view userText) {
  if (text::ClearChatIntent(userText)) return {};
  const std::string question(core::text::trim(r.State.PendingQuestion));
  if (question.empty()) return {};
  if (dialogue::TopicShift(r.Dir, userText, r.State)) return {};
  std::string name(core::text::trim(r.State.LastAgent));
  // A replay goes past the reception agent, so it can't be its own target: a LastAgent of " 接待 "
  // trims to "接待" and becomes "本地执行", as does an empty one.
  if (name.empty() || name == kReception) name = kLocal;
  std::optional<agent::Spec> spec = agent::Find(name);
  if (!spec) return {};
  // Only a sure answer goes back; an undecided guess is left to the
  // reception agent, which sees the whole conversation.
  const text::AnswerGuess guess = text::AnswerHint(question, userText);
  if (!dialogue::ContinueIntent(r.Dir, userText) && !(guess.sure && guess.answers)) return {};
  return {std::move(*spec),
          dialogue::ChoiceAnswerRequest(question, userText, r.State.LastUser, r.State.LastReply, r.Dir), true};
}

// Resuming needs the checkpoint, the interrupt within it and the question that was asked; one
// blank field rules it out.
bool canResume(const Runner& r) {
  return !blank(r.State.CheckpointID) && !blank(r.State.InterruptID) && !blank(r.State.PendingQuestion);
}

// The text hint decides when it is sure, either way, and costs no model call. Only an undecided
// hint is put to the model.
bool isAnswer(Runner& r, const core::Context& ctx, std::string_view userText) {
  const text::AnswerGuess guess = text::AnswerHint(r.State.PendingQuestion, userText);
  if (guess.sure) {
    note(r, "追问回答预判", guess.answers ? "程序判定在回答，未请求模型" : "程序判定不在回答，未请求模型");
    return guess.answers;
  }
  const std::string lastAgent(core::text::trim(r.State.LastAgent));
  const std::vector<agentfw::Message> ask{
      agentfw::systemMessage("你是接待 Agent。判断用户这句话是不是在回答待回答的问题。只回「是」或「否」，不要解释。"),
      agentfw::userMessage("待回答的问题：\n" + r.State.PendingQuestion + "\n上一轮接手：" +
                           (lastAgent.empty() ? std::string("无") : lastAgent) + "\n用户这句：" +
                           llm::PlainRefs(userText)),
  };
  // The reception agent's own guarded model: the question counts against
  // the turn's budget and deadline like any of its rounds.
  guard::ChatModel model = chatModel(r, kReception);
  agentfw::CallOptions options;
  // The verdict is read from the message text below, so the model must answer in words and not
  // with a tool call.
  options.toolChoice = agentfw::ToolChoice::kForbidden;
  core::Result<agentfw::Message> answer = model.Generate(ctx, ask, options);
  // A failed call, such as one the guard or the context stops, counts as not answering; the error
  // goes no further.
  if (!answer.ok()) return false;
  const std::string_view said = core::text::trim(answer->content);
  // "是" need only open the reply, so "是的" passes and "不是" does not. The English word must be the
  // whole reply, in either case.
  return said.starts_with("是") || core::text::equalFold(said, "yes");
}

// The first interrupt marked as root cause decides and later ones are not looked at. Its id is
// returned even when its info is no string; the question is then empty. A null action, or one
// without a root cause, gives an empty result.
AskRoot askRoot(const agentfw::AgentAction* action) {
  if (action == nullptr) return {};
  for (const agentfw::InterruptContext& c : action->interrupts) {
    if (!c.isRootCause) continue;
    AskRoot out{c.id, ""};
    if (c.info.is_string()) out.question = std::string(core::text::trim(c.info.get<std::string>()));
    return out;
  }
  return {};
}

}  // namespace tevako::kernel::run::internal
