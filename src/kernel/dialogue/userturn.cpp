/*
 * Sorts a user's message by word lists, named targets and rough text similarity. The tests work on
 * the reduced text, and ContinueLike is shared by most of them: it lets an order or approval
 * through and keeps a plain "go on" from counting as a conflict or a new topic. TopicShift first
 * compares targets with the open work, then wording with the recent context. ClassifyIntent takes
 * the shift as a flag, so the caller settles that beforehand. Only ClearChatCarry changes the
 * state.
 */
#include "kernel/dialogue/userturn.h"

#include <vector>

#include "core/text.h"
#include "kernel/dialogue/reception.h"
#include "kernel/text/intent.h"
#include "kernel/text/similarity.h"
#include "kernel/text/strings.h"
#include "kernel/text/words.h"
#include "kernel/work/workspace.h"
#include "localfs/store.h"

namespace tevako::kernel::dialogue {

using namespace text;
using namespace work;

namespace {


IntentResult result(std::string_view type, float confidence) { return {std::string(type), confidence}; }

}  // namespace

// The order of the rules is their priority: a text that both cancels and continues is a rejection,
// and a shifted topic wins over a continue phrase.
IntentResult ClassifyIntent(std::string_view siteFolder, std::string_view text, std::string_view question,
                            bool openWork, bool shifted) {
  const std::string t = reduced(text);
  if (t.empty()) return result(kIntentNormal, 0.2f);
  if (CancelWorkIntent(t) || CorrectionIntent(t)) return result(kIntentRejectPlan, 0.8f);
  if (ClearChatIntent(t) || shifted) return result(kIntentTopicShift, 0.7f);
  if (openWork && ContinueIntent(siteFolder, t)) return result(kIntentContinueWork, 0.85f);
  // An answer that is not sure is not taken as a choice; without a new-task action it falls
  // through to the low-confidence default.
  if (!blank(question)) {
    const AnswerGuess g = AnswerHint(question, t);
    if (g.answers && g.sure) return result(kIntentAnswerChoice, 0.9f);
    if (HasNewTaskAction(t)) return result(kIntentNormal, 0.7f);
  }
  return result(kIntentNormal, core::text::count(t) > 2 ? 0.5f : 0.4f);
}

bool ContinueIntent(std::string_view siteFolder, std::string_view text) {
  return localfs::MatchContinue(siteFolder, reduced(text));
}

bool ContinueLike(std::string_view siteFolder, std::string_view text) {
  const std::string t = reduced(text);
  if (t.empty()) return false;
  return ContinueIntent(siteFolder, t) || anyWordIn(t, kContinueLikeWords);
}

bool ExecuteOrContinue(std::string_view siteFolder, std::string_view text, bool pending) {
  const std::string t = reduced(text);
  if (t.empty()) return false;
  // A direct order counts even with nothing pending and even beside a plan-only phrase, because it
  // is tested before both.
  if (ExecuteSchemeIntent(t)) return true;
  if (!pending || anyWordIn(t, kPlanOnlyWords)) return false;
  return ContinueLike(siteFolder, t);
}

bool ApproveSchemeIntent(std::string_view siteFolder, std::string_view text) {
  const std::string t = reduced(text);
  // Here the plan-only phrase is a veto tested first, so an approving word in the same text does
  // not help.
  if (t.empty() || anyWordIn(t, kPlanOnlyWords)) return false;
  return anyWordIn(t, kApproveSchemeWords) || ContinueLike(siteFolder, t);
}

std::string activeWorkTargetBlob(std::string_view siteFolder, const State& state) {
  const WorkList list = LiveScoped(siteFolder, state.WorkID, state.PendingWork);
  std::vector<std::string> lines;
  for (const WorkItem& it : list.Items) {
    // Finished items no longer claim their targets. When all are finished and no plan or question
    // is left, the text is empty and ConflictsWithActiveWork finds no conflict.
    if (itemStatusIs(it, kStatusDone) || itemStatusIs(it, kStatusCancelled)) continue;
    lines.push_back(it.What);
    lines.push_back(it.Goal);
    lines.push_back(it.TargetFile);
    lines.push_back(join(it.Targets, " "));
  }
  if (!blank(state.PendingPlan)) lines.push_back(state.PendingPlan);
  if (!blank(state.PendingQuestion)) lines.push_back(state.PendingQuestion);
  return join(lines, "\n");
}

bool ConflictsWithActiveWork(std::string_view siteFolder, std::string_view text, const State& state) {
  const std::string t = reduced(text);
  if (t.empty() || ContinueLike(siteFolder, t) || ProgressQueryIntent(t) || hasTopicBackRef(t)) return false;
  const std::vector<std::string> fresh = targets(t);
  if (fresh.empty()) return false;
  const std::string blob = activeWorkTargetBlob(siteFolder, state);
  if (blank(blob)) return false;
  const std::vector<std::string> old = targets(blob);
  // Overlap is looked for both ways, and one hit is enough to rule out a conflict. If the message
  // yields a.html and the work b.html, they conflict; a message naming both files does not.
  if (old.empty() || anyTargetOverlap(fresh, blob)) return false;
  return !anyTargetOverlap(old, t);
}

bool TopicShift(std::string_view siteFolder, std::string_view text, const State& state) {
  const std::string t = reduced(text);
  if (core::text::count(t) <= 7) return false;
  if (state.ResumeInject || ProgressQueryIntent(t) || ContinueLike(siteFolder, t)) return false;
  // A back-reference ends in false on every path: it is let by here, and both tests below refuse
  // it themselves.
  if (contains(state.Constraints.LastTopic, "新话题") && !hasTopicBackRef(t)) return true;
  if (ConflictsWithActiveWork(siteFolder, text, state)) return true;
  return topicShiftByFreq(siteFolder, text, state);
}

bool topicShiftByFreq(std::string_view siteFolder, std::string_view text, const State& state) {
  const std::string t = reduced(text);
  if (core::text::count(t) < 8 || hasTopicBackRef(t)) return false;
  const std::vector<Round> rounds = loadRounds(siteFolder, 3, state);
  // A summary alone is too little to judge by; it is compared only beside a round or a plan.
  if (rounds.empty() && blank(state.PendingPlan)) return false;
  std::vector<std::string> context;
  for (const Round& r : rounds) {
    context.push_back(reduced(r.user));
    context.push_back(core::text::cut(r.reply, 300));
  }
  for (std::string& line : split(state.Summary, "\n")) context.push_back(std::move(line));
  if (!blank(state.PendingPlan)) {
    for (std::string& line : split(core::text::cut(state.PendingPlan, 300), "\n")) context.push_back(std::move(line));
  }
  const TextProfile textProfile = profileOf(t);
  for (const std::string& entry : context) {
    // One related line is enough to stay on topic: a single entry at 0.1 decides, while 0.09
    // against all of them means a shift.
    if (!blank(entry) && textSimilarity(textProfile, profileOf(entry)) >= 0.1) return false;
  }
  return true;
}

// Load fills blank fields from the stored row, so the cleared state must be saved before the next
// Load, or the old summary and work come back.
void ClearChatCarry(State* state, std::string_view siteFolder) {
  if (state == nullptr) return;
  state->Summary.clear();
  state->LastUser.clear();
  state->LastReply.clear();
  state->LastAgent.clear();
  state->PendingQuestion.clear();
  state->PendingPlan.clear();
  state->PendingExperience.clear();
  state->PendingWork.clear();
  state->WorkID.clear();
  state->TopicCut = LatestChatID(siteFolder);
}

}  // namespace tevako::kernel::dialogue
