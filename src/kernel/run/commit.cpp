/*
 * Closes a turn: turns the result of the agents into dialogue state and into the reply for the
 * user. commitTurn first settles the status and the pending question, then records summary, route
 * and facts from the raw text, and only after that rewrites the say for the guide and stores it as
 * the last reply. That order matters because several steps read state which later ones overwrite.
 * markCurrentPending stands apart and writes an open question onto the current work item.
 */
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "kernel/agent/guide.h"
#include "kernel/dialogue/reply.h"
#include "kernel/policy/reject.h"
#include "kernel/run/internal/experience.h"
#include "kernel/run/internal/memory_turn.h"
#include "kernel/run/internal/pause.h"
#include "kernel/run/internal/pipeline.h"
#include "kernel/run/internal/route.h"
#include "kernel/run/internal/turn.h"

namespace tevako::kernel::run::internal {
namespace {

constexpr std::string_view kGuide = "需求分析";
constexpr std::string_view kGuideIntro =
    "对不起，系统只能处理quarn Velmora 相关问题，我是系统需求分析师，有任何需求都可以和我聊\n";
// The completed-work line keeps this much of a say that names no file.
constexpr size_t kDoneLineMax = 60;
// A question mark on the current item keeps this much of the question.
constexpr size_t kPendingMarkMax = 80;

using core::text::blank;

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  // The separator depends on whether anything was written yet, so leading empty parts vanish while
  // later ones still leave a separator.
  for (const std::string& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

AgentReply replyOf(const HandoffResult& result) {
  return {result.Say, result.Questions, result.Agent, result.Results, result.Changed};
}

}  // namespace

void applyGuideTurn(Runner& r, HandoffResult& result) {
  if (result.Agent != kGuide) return;
  agent::GuideReply g = agent::ParseGuideReply(result.Say);
  // Blank parts of the parsed reply change nothing, so a reply without the expected structure
  // keeps its original say.
  if (!blank(g.say)) result.Say = g.say;
  // A portrait written by a tool during this turn takes precedence over the one in the reply.
  if (!blank(g.known) && !r.tools.PortraitWrote) r.State.Known = g.known;
  keepGuideFacts(r, g.facts);
  // The introduction is kept with the dialogue state, so it is said once
  // per site and not once per session.
  if (!r.State.GuideOn) {
    result.Say = std::string(core::text::trim(std::string(kGuideIntro) + result.Say));
    r.State.GuideOn = true;
  }
}

AgentReply commitTurn(Runner& r, std::string_view userText, HandoffResult result, const turnPreparation& prep) {
  // A progress answer settles nothing: the turn only read the list.
  if (prep.short_) {
    if (result.Status.empty()) result.Status = "COMPLETED";
    (void)r.SaveRound();
    return replyOf(result);
  }

  const bool asks = !result.Questions.empty();
  if (asks) {
    result.Status = "NEED_USER_CHOICE";
    r.State.PendingQuestion = join(result.Questions, "\n");
    r.State.LastAgent = result.Agent;
    note(r, "交回上一层",
         result.Agent + (blank(r.State.CheckpointID) ? " 等用户补充，不写检查点" : " 等用户补充，检查点仍在"));
  } else {
    r.State.Constraints.AskWho.clear();
    r.State.Constraints.AskN = 0;
    if (result.Status.empty()) result.Status = "COMPLETED";
    r.State.PendingQuestion.clear();
  }

  // Fixed before applyGuideTurn and ClipUserReply change the say, so the steps below work on what
  // the agent wrote. The reference stays valid only while result.Raw is not reassigned.
  result.Raw = std::string(core::text::trim(blank(result.Raw) ? result.Say : result.Raw));
  const std::string& raw = result.Raw;

  // Cleared first so that an earlier topic cannot linger if KeepLastTopic stores nothing.
  r.State.Constraints.LastTopic.clear();
  dialogue::KeepLastTopic(&r.State, raw);
  keepSummary(r, raw);
  compressTopic(r, raw, userText);
  finishRoute(r, raw, userText, prep.resumed);
  keepExtractedFacts(r, raw);

  if (r.choiceReplayed || r.tools.WorkTouched) {
    std::string line;
    // Changed files "a.md" and "b.md" give "已更新 a.md、b.md"; without any, the shortened say serves
    // as the line.
    if (!result.Changed.empty()) {
      line = "已更新 " + join(result.Changed, "、");
    } else {
      line = core::text::cut(core::text::trim(result.Say), kDoneLineMax);
    }
    if (!line.empty() && dialogue::AppendCompletedItem(&r.State, line)) note(r, "旁路补偿摘要", line);
  }

  std::string candUser(userText);
  // Has to run before LastUser is overwritten below: a resumed turn joins the earlier request and
  // the new answer, as the answer alone would lack its context.
  if (prep.resumed && !blank(r.State.LastUser)) {
    candUser = std::string(core::text::trim(r.State.LastUser)) + "\n" + std::string(userText);
  }

  if (const std::string counts = policy::FormatCounts(); !counts.empty()) note(r, "拦截计数", counts);

  applyGuideTurn(r, result);

  // Over budget is only recorded: cutting a reply would hide what the
  // agents did from the user.
  auto [say, over] = dialogue::ClipUserReply(result.Say, asks);
  if (over) note(r, "回复超预算", "未截断，仅记录");
  result.Say = std::move(say);

  // A blank say leaves the previous pair of user text and reply together.
  if (!blank(result.Say)) {
    r.State.LastUser = std::string(userText);
    r.State.LastReply = result.Say;
  }

  settleExperience(r, raw, userText);
  // A turn that ends in a question is not offered as a candidate; its round is saved directly.
  if (asks) {
    (void)r.SaveRound();
  } else {
    keepCandidate(r, result.Say, userText, candUser, result.Say);
  }

  // The plan survives only when Approved accepts this turn; otherwise startLocalAfterTalk could
  // pick it up later for an unrelated request.
  if (!blank(r.State.PendingPlan) && !dialogue::Approved(raw, userText)) {
    note(r, "待确认计划", "已清掉（作废）");
    r.State.PendingPlan.clear();
  }

  if (!r.DetachSession) clearReadPause(r.Dir);
  return replyOf(result);
}

void markCurrentPending(Runner& r, work::WorkList list, std::string_view question) {
  const int at = list.CurrentIndex();
  if (at < 0) return;
  const std::string mark = "待确认：" + core::text::cut(core::text::trim(question), kPendingMarkMax);
  work::WorkItem& item = list.Items[static_cast<size_t>(at)];
  // The comparison uses the shortened mark, so asking the same question again adds no second
  // constraint and saves nothing.
  for (const std::string& c : item.Constraints) {
    if (core::text::trim(c) == core::text::trim(mark)) return;
  }
  item.Constraints.push_back(mark);
  saveLiveList(r.Dir, r.State, r.tools.TurnID, r.tools.LastFailErr, std::move(list));
}

}  // namespace tevako::kernel::run::internal
