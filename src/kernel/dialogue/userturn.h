// Reading a user's chat message before any model is asked: what kind of
// turn it is, whether it goes on with open work or approves a scheme,
// whether the topic shifted, and the reset of the carried conversation
// when the user clears the chat.
//
// Texts are read with their reference markers made plain and trimmed (see
// intent.h). The tests that need the site read its continue-phrase
// lexicon, recent chat rows or live work list, and read a failure there as
// absence; none reports an error.
#pragma once

#include <string>
#include <string_view>

#include "kernel/dialogue/state.h"

namespace tevako::kernel::dialogue {

inline constexpr std::string_view kIntentNormal = "NORMAL_COMMAND";
inline constexpr std::string_view kIntentRejectPlan = "REJECT_PLAN";
inline constexpr std::string_view kIntentTopicShift = "TOPIC_SHIFT";
inline constexpr std::string_view kIntentContinueWork = "CONTINUE_WORK";
inline constexpr std::string_view kIntentAnswerChoice = "ANSWER_CHOICE";

struct IntentResult {
  std::string Type;  // one of the kIntent… texts
  float Confidence = 0;
  bool operator==(const IntentResult&) const = default;
};

// The kind of turn, the first rule that applies: empty → NORMAL_COMMAND
// 0.2; cancelling the work or correcting → REJECT_PLAN 0.8; clearing the
// chat or `shifted` → TOPIC_SHIFT 0.7; with `openWork`, a continue phrase
// of the site → CONTINUE_WORK 0.85; with a pending question, a sure answer
// (AnswerHint) → ANSWER_CHOICE 0.9, else a new-task action → NORMAL_COMMAND
// 0.7; otherwise NORMAL_COMMAND 0.5, or 0.4 for two characters or fewer.
IntentResult ClassifyIntent(std::string_view siteFolder, std::string_view text, std::string_view question,
                            bool openWork, bool shifted);

// The text is one of the site's "continue" phrases.
bool ContinueIntent(std::string_view siteFolder, std::string_view text);
// ContinueIntent, or the text holds "走完", "不要拆", "按这个做", ….
bool ContinueLike(std::string_view siteFolder, std::string_view text);
// An order to carry out a scheme; or, when something is pending, a text
// without a plan-only phrase that is ContinueLike.
bool ExecuteOrContinue(std::string_view siteFolder, std::string_view text, bool pending);
// Approves the pending scheme ("开始执行", "按方案", …, or ContinueLike),
// unless the text holds a plan-only phrase.
bool ApproveSchemeIntent(std::string_view siteFolder, std::string_view text);

// The texts the open work is about: for each item neither done nor
// cancelled its what, goal, target file and targets (blank-joined), one
// line each; then the pending plan and the pending question when not
// blank; joined by line breaks.
std::string activeWorkTargetBlob(std::string_view siteFolder, const State& state);
// True when the text names targets, none of them in the open work, while
// the open work names targets of which none is in the text. Never for an
// empty text, a continue phrase, a progress question or a back-reference.
bool ConflictsWithActiveWork(std::string_view siteFolder, std::string_view text, const State& state);

// Whether the message starts a new topic: never for 7 characters or fewer,
// while a continued list is injected, for a progress question or a
// continue phrase; yes after a reply that called for a new topic ("新话题")
// unless the text refers back, and when it conflicts with the open work;
// otherwise topicShiftByFreq.
bool TopicShift(std::string_view siteFolder, std::string_view text, const State& state);
// True when the text (8 characters or more, without a back-reference) is
// less than 0.1 similar to every line of the context: the last three
// rounds (user text, reply cut to 300), the summary's lines and the pending
// plan's lines (plan cut to 300). False with neither rounds nor a plan.
bool topicShiftByFreq(std::string_view siteFolder, std::string_view text, const State& state);

// Clears what the chat carries (summary, last round, pending question,
// plan, experience and work, the work id) and cuts the topic at the latest
// chat row. The checkpoint identifiers, the calls, constraints, session,
// resume fields, guide flag and portrait stay. Nothing for a null state.
void ClearChatCarry(State* state, std::string_view siteFolder);

}  // namespace tevako::kernel::dialogue
