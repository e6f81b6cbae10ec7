// The second stage of a turn: the run's events drained into the turn's
// result, and the hand-back helpers of the follow-up runs.
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "kernel/agent/guide.h"
#include "kernel/agent/registry.h"
#include "kernel/dialogue/question.h"
#include "kernel/dialogue/reply.h"
#include "kernel/run/internal/agents.h"
#include "kernel/run/internal/experience.h"
#include "kernel/run/internal/memory_turn.h"
#include "kernel/run/internal/pause.h"
#include "kernel/run/internal/pipeline.h"
#include "kernel/run/internal/route.h"
#include "kernel/run/internal/turn.h"
#include "kernel/tool/api/entry.h"

namespace tevako::kernel::run::internal {
namespace {

constexpr std::string_view kReception = "接待";
constexpr std::string_view kArchitect = "架构设计";
constexpr std::string_view kGuide = "需求分析";

using core::text::blank;

// The trimmed text, or "" for a bare placeholder.
std::string words(std::string_view text) {
  return isPlaceholder(text) ? std::string() : std::string(core::text::trim(text));
}

// The separator depends on the output so far, not on the part's position: "", "a" gives "a", while
// "a", "", "b" puts two separators between a and b.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// What one drain collects.
struct Drain {
  std::string current;  // the agent speaking
  std::string askText, askAgent;
  std::string interruptID, question;
  bool interrupted = false;
  std::string receptionText, childText, toolText;
  // Counts events without an error, even those that carry no text. Zero is what allows a failed
  // resume to start over.
  int handled = 0;
  std::optional<core::Error> stop;     // the run stopped with this reason
  std::optional<core::Error> restart;  // a resume failed on its first event
};

// Sorts a message by speaker: a tool, the reception or another agent. Each kind keeps only its
// latest text, and executeTurn chooses among the three at the end.
void onMessage(Runner& r, Drain& d, const agentfw::Event& e, const std::string& content) {
  const agentfw::Message& m = *e.output;
  if (m.role == agentfw::Role::kTool) {
    // An agent tool answering names the child that worked; hidden agents
    // are never called as tools, so their names are other tools' names.
    if (agent::IsCall(m.toolName)) {
      d.current = agent::Display(m.toolName);
      if (r.route.actual.empty() && d.current != kReception) r.route.actual = d.current;
      noteTurnLayer(r, d.current);
    }
    // A tool that is not an agent leaves the current name alone, so its question is credited to
    // the agent that was speaking. A later question replaces an earlier one.
    if (AskPick pick = pickAsk(content, d.current); !pick.question.empty()) {
      d.askText = content;
      d.askAgent = d.current;
    }
    d.toolText = content;
    return;
  }
  if (e.agentName.empty() || e.agentName == kReception || e.agentName == agent::kReceptionCall) {
    // The reception's question counts only when nobody has asked yet, so it cannot displace a
    // child's own question.
    if (d.askText.empty() && !pickAsk(content, d.current).question.empty()) {
      d.askText = content;
      d.askAgent = d.current;
    }
    d.receptionText = content;
    return;
  }
  const std::string name = agent::Display(e.agentName);
  // The architect's latest text is kept as the scheme, which the driving stage may pass on for
  // execution.
  if (name == kArchitect) r.pendingScheme = content;
  touchExperience(r, name);
  if (r.route.actual.empty() && name != kReception) r.route.actual = name;
  noteTurnLayer(r, name);
  d.current = name;
  if (!pickAsk(content, name).question.empty()) {
    d.askText = content;
    d.askAgent = name;
  }
  d.childText = content;
}

HandoffResult partial(const Runner& r, const std::string& agent) {
  HandoffResult h;
  h.Agent = agent;
  h.Results = r.guard.Lines;
  return h;
}

}  // namespace

// Empty text is not a placeholder here, so a caller that must skip it needs its own test.
bool isPlaceholder(std::string_view text) {
  const std::string_view t = core::text::trim(text);
  return t == "." || t == "..." || t == "…" || t == "。" || t == "……";
}

// Drains the run, then leaves by one of several ways: a stop, a failed upload, an interrupt that
// waits for the user, or a normal reply. Stops and failed uploads return a partial result along
// with the error, so the lines gathered so far are not lost.
Executed executeTurn(Runner& r, const core::Context& ctx, turnPreparation& prep) {
  if (prep.short_) return {*prep.short_, std::nullopt};

  Drain d;
  // A resumed run may speak before any event names an agent, so it starts with the one that was
  // active when the state was saved.
  if (prep.resumed) d.current = r.State.LastAgent;
  auto handle = [&](const agentfw::Event& e) {
    if (e.error) {
      // A checkpoint that no longer fits the agent tree fails on the
      // resumed run's first event; the message then gets a fresh run.
      if (prep.resumed && d.handled == 0 && !r.guard.Stopped() && !ctx.done()) {
        d.restart = *e.error;
      } else {
        d.stop = r.guard.Reason(ctx, *e.error);
      }
      return;
    }
    if (e.action) {
      // An event can carry an action and an output together, so handling goes on to the output
      // after the interrupt is noted.
      if (AskRoot root = askRoot(&*e.action); !root.id.empty()) {
        d.interruptID = std::move(root.id);
        d.question = std::move(root.question);
        d.interrupted = true;
      }
    }
    ++d.handled;
    if (!e.output) return;
    const std::string content(core::text::trim(e.output->content));
    if (content.empty()) return;
    onMessage(r, d, e, content);
  };

  // Runs at most twice. A restart needs a resumed run, and that mark is cleared before the fresh
  // stream is taken, so an error in the second pass is recorded as a stop.
  while (prep.iter) {
    agentfw::EventStream stream = std::move(*prep.iter);
    prep.iter.reset();
    stream.Drain(handle);
    if (!d.restart) break;
    note(r, "续跑失败", d.restart->message());
    d.restart.reset();
    dropCheckpoint(r);
    prep.resumed = false;
    // Calls logged by the abandoned resume would otherwise show up among the turn's changes.
    r.guard.Calls.clear();
    if (!prep.freshRun) break;
    core::Result<agentfw::EventStream> fresh = prep.freshRun();
    if (!fresh.ok()) return {std::nullopt, fresh.error()};
    prep.iter = std::move(*fresh);
    d.current.clear();
  }

  if (d.stop) {
    note(r, "本轮停下", d.stop->message());
    // The name is stored before the state is saved, because a later resume begins with it.
    r.State.LastAgent = d.current;
    dropExperience(r);
    // The deadline's error wraps the call limit: both keep what was read
    // for a "go on"; a cancel by the user does not.
    if (d.stop->is(ErrModelCallLimit)) saveReadPause(r);
    (void)r.SaveRound();
    return {partial(r, d.current), d.stop};
  }

  // Runs only after the stream has ended without a stop. A failure here ends the turn with an
  // error although the agents themselves had finished.
  if (r.tools.APIUsed) {
    core::Result<std::string> uploaded = tool::api::AppendMissingUploads(&r.tools, ctx, prep.user);
    if (!uploaded.ok()) {
      dropExperience(r);
      (void)r.SaveRound();
      (void)r.guard.Stop(uploaded.error());
      return {partial(r, d.current), uploaded.error()};
    }
    if (!uploaded->empty()) d.childText = std::string(core::text::trim(d.childText + "\n" + *uploaded));
  }

  if (d.interrupted) {
    // The name recorded with the question takes precedence; the last speaker is used only when
    // that is blank.
    const std::string asker(core::text::trim(blank(r.tools.Asked) ? d.current : r.tools.Asked));
    HandoffResult h = partial(r, asker);
    // A scheme or an overlong question cannot be answered in a line: it is
    // shown as the reply and kept as the turn's scheme instead.
    if (dialogue::PlanShaped(d.question)) {
      dropCheckpoint(r);
      r.pendingScheme = d.question;
      note(r, "追问改产出", asker + " 的问题过长或是方案，检查点已清");
      h.Say = d.question;
      h.Raw = d.question;
      return {std::move(h), std::nullopt};
    }
    // The checkpoint, the interrupt, the question and the asker are all set before the round is
    // saved, so that the saved state describes one complete pause to resume from.
    r.State.CheckpointID = "turn";
    r.State.InterruptID = d.interruptID;
    r.State.PendingQuestion = d.question;
    r.State.LastAgent = asker;
    keepAskCalls(r);
    finishRoute(r, "", prep.user, prep.resumed);
    h.Say = asker + "需要你补充几件事：";
    r.State.LastUser = prep.user;
    r.State.LastReply = h.Say;
    (void)r.SaveRound();
    h.Questions = dialogue::QuestionLines(d.question);
    return {std::move(h), std::nullopt};
  }

  const std::string reception = words(d.receptionText);
  const std::string child = words(d.childText);
  const std::string toolText = words(d.toolText);
  // The reception speaks for the turn if it said anything, then the child, then the last tool
  // text. With a reception text of "..." and a child text of "done", the placeholder becomes empty
  // and "done" is chosen.
  const std::string raw = !reception.empty() ? reception : !child.empty() ? child : toolText;
  keepSummary(r, raw);

  std::string reply = raw;
  if (d.current == kGuide) {
    agent::GuideReply g = agent::ParseGuideReply(raw);
    // A portrait written by a tool during this turn is not overwritten by the guide's reply.
    if (!blank(g.known) && !r.tools.PortraitWrote) r.State.Known = g.known;
    keepGuideFacts(r, g.facts);
    if (!blank(g.say)) reply = g.say;
  }
  // With no word from the reception, the question itself becomes the reply and its asker the
  // answering agent.
  if (!d.askText.empty() && reception.empty()) {
    reply = d.askText;
    if (!d.askAgent.empty()) d.current = d.askAgent;
  }

  dialogue::ParsedReply parsed = dialogue::ParseReply(reply);
  std::vector<std::string> questions = std::move(parsed.questions);
  std::string say = dialogue::UserSay(reply, parsed.say);
  // Covers a reception that spoke but left out the child's question: the questions are taken from
  // the ask text, and the reception's own words stay unless they are blank.
  if (questions.empty() && !d.askText.empty()) {
    dialogue::ParsedReply asked = dialogue::ParseReply(d.askText);
    if (!asked.questions.empty()) questions = std::move(asked.questions);
    if (blank(say)) say = dialogue::UserSay(d.askText, asked.say);
  }
  if (!d.askAgent.empty() && !questions.empty()) d.current = d.askAgent;
  if (!questions.empty()) {
    const std::string joined = join(questions, "\n");
    // Clearing the questions matters to the driving stage, which carries out a scheme only when no
    // question is open. A scheme already held is not replaced.
    if (dialogue::PlanShaped(joined)) {
      if (blank(r.pendingScheme)) r.pendingScheme = blank(joined) ? reply : joined;
      note(r, "追问改产出", d.current + " 正文是方案，不当追问");
      questions.clear();
    }
  }

  HandoffResult h = partial(r, d.current);
  h.Say = std::move(say);
  h.Raw = raw;
  h.Questions = std::move(questions);
  h.Changed = changedFrom(r.guard.Calls);
  return {std::move(h), std::nullopt};
}

// Questions in the hand-back replace those of the result and leave its text alone. Plain text is
// added only if an executor was dispatched and the reply does not contain it yet: "done" plus
// "check the port" becomes two lines, and a second call with the same text adds nothing.
void keepLayerHandback(Runner& r, HandoffResult* result, std::string_view text) {
  if (result == nullptr) return;
  const std::string_view t = core::text::trim(text);
  if (t.empty()) return;
  dialogue::ParsedReply parsed = dialogue::ParseReply(t);
  if (!parsed.questions.empty()) {
    result->Questions = std::move(parsed.questions);
    return;
  }
  const bool dispatched = r.touched.contains(std::string(kExecutorMark)) || execTouched(r);
  if (dispatched && result->Say.find(t) == std::string::npos) {
    result->Say = std::string(core::text::trim(std::string(core::text::trim(result->Say)) + "\n" + std::string(t)));
  }
}

// Gathers one brief per child, separated by newlines; the first is assigned and not appended, so
// the notes do not begin with an empty line. The driving stage rewrites the final reply only when
// notes exist.
void noteChild(Runner& r, std::string_view text) {
  const std::string brief = dialogue::ChildResultBrief(text);
  if (brief.empty()) return;
  if (core::text::trim(r.childNotes).empty()) {
    r.childNotes = brief;
  } else {
    r.childNotes += "\n" + brief;
  }
}

}  // namespace tevako::kernel::run::internal
