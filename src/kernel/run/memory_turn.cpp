/*
 * Decides what of a conversation survives into the next turn, topic or session. recall fills
 * r.recalled and must run before receptionQuery, which puts those facts into the reception input.
 * A topic shift, a clear request and ResetChat all go through rollSession, which settles finished
 * work before it replaces the session id. A window that fills up goes through compressHandoff
 * instead, whose sheet is offered as the new summary. The guard's call records travel as JSON in
 * State.AskCalls and come back ahead of newer calls.
 */
#include "kernel/run/internal/memory_turn.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "kernel/dialogue/reception.h"
#include "kernel/dialogue/reply.h"
#include "kernel/dialogue/rollover.h"
#include "kernel/dialogue/userturn.h"
#include "kernel/run/internal/experience.h"
#include "kernel/run/internal/turn.h"
#include "kernel/text/intent.h"
#include "kernel/work/brief.h"
#include "kernel/work/summary.h"
#include "kernel/work/workspace.h"
#include "ops/ids.h"

namespace tevako::kernel::run::internal {
namespace {

// The summary carried into a new topic, as in the reply-driven topic cut.
constexpr size_t kTopicSummaryMax = 400;
// The rounds counted with the summary when the last prompt size is unknown.
constexpr int kRolloverRounds = 3;

constexpr std::string_view kClearChatBlock =
    "\n# 本轮说明\n- 用户当前原话优先。程序已清掉上轮对话带入（摘要、待答、计划、待办、接手、检查点）。"
    "不要交给后台维护或需求分析去 forget。若这句没有新的建站任务，直接告诉用户已清。";

using core::text::blank;

core::Context turnCtx(const Runner& r) { return r.workCtx.value_or(core::Context::background()); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

std::string firstNonBlank(std::string_view a, std::string_view b) {
  return std::string(core::text::trim(blank(a) ? b : a));
}

// A fact that cannot be stored costs a log line, not the turn. An empty okTitle keeps successes
// out of the log.
void rememberFact(Runner& r, std::string_view fact, std::string_view source, std::string_view failTitle,
                  std::string_view okTitle) {
  core::Result<std::string> answer =
      memory(r).Remember(turnCtx(r), fact, source, core::text::trim(r.State.Known));
  if (!answer.ok()) {
    note(r, failTitle, answer.error().message());
  } else if (!okTitle.empty()) {
    note(r, okTitle, *answer);
  }
}

// The rollover check of the reception input. Only a model endpoint tells a
// window; without one the conversation is never rolled here.
void maybeRollover(Runner& r) {
  if (!r.Hooks.Model) return;
  const int64_t window = r.Hooks.Model->ContextWindow();
  if (window <= 0) return;
  const std::string recent = dialogue::RecentRounds(r.Dir, kRolloverRounds, r.State);
  const int64_t prev = r.guard.PrevPromptTokens;
  // The last prompt's token count is preferred; until one is known, the text counts of the summary
  // and the recent rounds serve as an estimate.
  const int64_t used = prev > 0 ? prev
                                : static_cast<int64_t>(core::text::count(r.State.Summary) + core::text::count(recent));
  // The cap is applied before the share, so a window above the cap rolls at the same size as one
  // exactly at it.
  if (static_cast<double>(used) < kRolloverShare * static_cast<double>(std::min<int64_t>(window, kRolloverWindowCap))) {
    return;
  }
  // The sheet is built from the old summary, so it must exist before ApplyRolloverSheet is given
  // the state. If that call declines, the topic cut stays and no round is saved here.
  const std::string sheet = compressHandoff(r);
  if (!dialogue::ApplyRolloverSheet(&r.State, window, prev > 0 ? prev : 0, recent, sheet)) return;
  r.State.TopicCut = dialogue::LatestChatID(r.Dir);
  char line[160];
  std::snprintf(line, sizeof line, "上下文超过窗口 %lld 的 %.0f%%，已写入交接单并滚动会话",
                static_cast<long long>(window), kRolloverShare * 100);
  note(r, "会话滚动", line);
  (void)r.SaveRound();
}

}  // namespace

void recall(Runner& r, std::string_view userText) {
  // prepareTurn has already cleared the carried-over chat by now; recalled facts would bring it
  // back, so the earlier recall is emptied too.
  if (text::ClearChatIntent(userText)) {
    r.recalled = {};
    note(r, "清对话缓存", "本轮不召回上轮相关事实和经验");
    return;
  }
  const memory::Memory m = memory(r);
  r.recalled = m.Recall(turnCtx(r), userText, r.State.Summary, kRecallFacts, 0);
  m.Touch(r.recalled.FactIDs());
}

std::string receptionQuery(Runner& r, std::string_view userText) {
  // A session already rolled this turn, for instance by applyClearChat, counts as shifted without
  // asking TopicShift; the inner block is then skipped, so it is not rolled again.
  const bool shifted = r.rolledThisTurn || dialogue::TopicShift(r.Dir, userText, r.State);
  if (shifted) {
    note(r, "换话题精简", "接待输入只带最近一轮");
    r.State.PendingQuestion.clear();
    r.State.PendingPlan.clear();
    r.State.Constraints.LastTopic.clear();
    if (!r.rolledThisTurn) {
      // The roll settles finished items under the old ids. On a detached runner it returns at
      // once, yet the summary is still reset and the topic cut moved.
      rollSession(r);
      r.State.Summary = dialogue::ResetTopicSummary(r.State.Summary, userText, kTopicSummaryMax);
      r.State.TopicCut = dialogue::LatestChatID(r.Dir);
      (void)r.SaveRound();
    }
  }

  // This may change the summary and the topic cut in the state, so it has to come before the input
  // is built from that state.
  maybeRollover(r);

  std::string input = dialogue::ReceptionQuery(r.Dir, userText, r.recalled.FactText(), shifted, r.State);

  // Works once per request: the flag is cleared even when the breakpoint text is empty, but stays
  // set while no work is bound.
  if (r.State.ResumeInject && !blank(r.State.WorkID)) {
    const std::string breakpoint = work::BreakpointText(r.Dir, r.State.WorkID);
    if (!breakpoint.empty()) {
      input += "\n# 断点\n";
      input += core::text::cut(breakpoint, kBreakpointMax);
    }
    r.State.ResumeInject = false;
  }

  if (text::ClearChatIntent(userText)) input += kClearChatBlock;
  return input;
}

void keepGuideFacts(Runner& r, const std::vector<std::string>& facts) {
  for (const std::string& raw : facts) {
    const std::string_view fact = core::text::trim(raw);
    if (fact.empty() || fact == "无") continue;
    rememberFact(r, fact, "answer", "需求分析事实", "");
  }
}

void keepExtractedFacts(Runner& r, std::string_view reply) {
  for (const std::string& fact : dialogue::ReplyFacts(reply)) {
    rememberFact(r, fact, "exec", "收尾提炼事实忽略", "收尾提炼事实入库");
  }
}

// prepareTurn calls this before it classifies the message, so the intent is judged on the cleared
// state. The roll precedes ClearChatCarry because settling concerns the old session's work.
void applyClearChat(Runner& r, std::string_view userText) {
  if (!text::ClearChatIntent(userText)) return;
  note(r, "清对话缓存", "按当前原话重来，不上轮摘要、待答、计划、待办、接手");
  rollSession(r);
  dialogue::ClearChatCarry(&r.State, r.Dir);
  dropCheckpoint(r);
  dropExperience(r);
  (void)r.SaveRound();
}

void rollSession(Runner& r) {
  // A time job's session and work ids name its own ledger runs and work
  // folder; a job never starts over within its run. The callers within a
  // turn look at rolledThisTurn, so a turn rolls at most once.
  if (r.DetachSession) return;
  r.CloseNote = {};
  // The finished items of the old session become experiences before its
  // ids change and its work is no longer the bound one.
  settleSuccess(r, "", false);
  r.rolledThisTurn = true;
  r.State.SessionID = ops::NewChatSession(*r.clock);
  // The work is unbound without deleting its folder. ResumeInject goes too, since the breakpoint
  // it asks for belongs to that work.
  r.State.WorkID.clear();
  r.State.PendingWork.clear();
  r.State.ResumeInject = false;
}

std::string compressHandoff(Runner& r) {
  refreshScene(r);

  // A summary that is already a hand-off sheet (a second rollover) gives
  // its own parts, so the old sheet is not nested into the new goal.
  std::string goalSlot, doneSlot, agreedSlot;
  const std::string_view summary = core::text::trim(r.State.Summary);
  if (summary.starts_with(dialogue::kHandoffHeading)) {
    dialogue::SummaryParts parts = dialogue::splitSummarySlots(summary);
    goalSlot = std::move(parts.goal);
    doneSlot = std::move(parts.done);
    agreedSlot = std::move(parts.agreements);
  } else if (std::optional<dialogue::SummarySlots> slots = dialogue::ParseSummarySlots(r.State.Summary)) {
    goalSlot = std::move(slots->Goal);
    doneSlot = std::move(slots->Done);
    agreedSlot = std::move(slots->Agreements);
  }

  const work::WorkList list = work::LiveScoped(r.Dir, r.State.WorkID, r.State.PendingWork);
  std::vector<std::string> keys;
  for (const work::WorkItem& item : list.Items) {
    keys.insert(keys.end(), item.Targets.begin(), item.Targets.end());
    keys.insert(keys.end(), item.Inputs.begin(), item.Inputs.end());
    keys.insert(keys.end(), item.Refs.begin(), item.Refs.end());
  }

  // A blank goal slot falls back to the whole summary. A plain summary in neither form thus
  // becomes the goal, with an empty done part and the live list's brief as the open part.
  const std::string goal = firstNonBlank(goalSlot, r.State.Summary);
  const std::string open = firstNonBlank(agreedSlot, work::WorkBrief(list.Encode()));
  std::string sheet = dialogue::BuildHandoffSheet(goal, doneSlot, join(keys, "、"), open, "");
  if (blank(r.State.WorkID)) return sheet;
  sheet += "\n";
  sheet += join(work::ItemPaths(r.Dir, r.State.WorkID), "\n");
  sheet += "\n";
  sheet += work::StepSliceText(r.State.WorkID, r.tools.LastFailErr, list.Current());
  return sheet;
}

std::string encodeCalls(const std::vector<guard::Call>& calls) {
  core::json::Writer w;
  w.beginArray();
  for (const guard::Call& c : calls) {
    w.beginObject();
    w.key("Agent").string(c.Agent);
    w.key("Name").string(c.Name);
    w.key("Args").beginObject();
    for (const auto& [k, v] : c.Args) w.key(k).string(v);
    w.endObject();
    w.key("OK").boolean(c.OK);
    w.key("Paths");
    if (c.Paths.empty()) {
      w.null();
    } else {
      w.beginArray();
      for (const std::string& p : c.Paths) w.string(p);
      w.endArray();
    }
    w.endObject();
  }
  w.endArray();
  return w.take();
}

// All or nothing: one element that is not an object, or has an unreadable field, fails the whole
// decode instead of giving a partial list.
core::Result<std::vector<guard::Call>> decodeCalls(std::string_view text) {
  core::Result<core::json::Json> j = core::json::parse(text);
  if (!j.ok()) return j.error();
  if (!j->is_array()) return core::Error(core::json::kErrWrongType, "调用记录不是数组");
  std::vector<guard::Call> out;
  for (const core::json::Json& one : *j) {
    core::Result<core::json::ObjectReader> rd = core::json::ObjectReader::of(one);
    if (!rd.ok()) return rd.error();
    guard::Call c;
    // The braced list runs all five reads before the first status is checked; the earliest failure
    // in this order is returned.
    for (core::Status st : {rd->read("Agent", c.Agent), rd->read("Name", c.Name), rd->read("Args", c.Args),
                            rd->read("OK", c.OK), rd->read("Paths", c.Paths)}) {
      if (!st.ok()) return st.error();
    }
    out.push_back(std::move(c));
  }
  return out;
}

// No calls become empty text rather than "[]"; restoreAskCalls takes that as nothing to restore,
// and records kept earlier are overwritten.
void keepAskCalls(Runner& r) {
  r.State.AskCalls = r.guard.Calls.empty() ? std::string() : encodeCalls(r.guard.Calls);
}

void restoreAskCalls(Runner& r) {
  if (blank(r.State.AskCalls)) return;
  core::Result<std::vector<guard::Call>> stored = decodeCalls(r.State.AskCalls);
  if (!stored.ok()) {
    note(r, "追问前记录读取失败", stored.error().message());
    return;
  }
  // The stored calls are older and go in front: stored [a, b] and current [c] give [a, b, c].
  std::vector<guard::Call> calls = std::move(*stored);
  calls.insert(calls.end(), r.guard.Calls.begin(), r.guard.Calls.end());
  r.guard.Calls = std::move(calls);
}

}  // namespace tevako::kernel::run::internal

namespace tevako::kernel::run {

// rollSession does not itself reset the question, plan and last topic, so they are cleared here;
// saving last stores the finished state.
void Runner::ResetChat() {
  internal::note(*this, "新对话", "用户新开对话，旧工单留在工件目录");
  internal::rollSession(*this);
  State.PendingQuestion.clear();
  State.PendingPlan.clear();
  State.Constraints.LastTopic.clear();
  internal::dropCheckpoint(*this);
  (void)SaveRound();
}

void ResetChat(Runner* r) {
  if (r) r->ResetChat();
}

}  // namespace tevako::kernel::run
