// A turn's long-term memory and the reception agent's input: the facts
// recalled for the message, the input with its topic cut, rollover and
// breakpoint, the facts a turn extracted, the user's request to clear the
// chat, the session roll, the hand-off sheet of a rollover, and the tool
// call records kept across a question to the user.
//
// Each function takes the runner it works on and runs on the turn's
// thread. Memory failures never stop a turn: recall gives nothing, a
// refused or failed fact is noted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/guard/guard.h"
#include "kernel/run/runner.h"

namespace tevako::kernel::run::internal {

// Facts per recall; the rollover threshold (a share of the window, counted
// as at most kRolloverWindowCap tokens); the breakpoint cut.
inline constexpr int kRecallFacts = 5;
inline constexpr double kRolloverShare = 0.6;
inline constexpr int kRolloverWindowCap = 65536;
inline constexpr size_t kBreakpointMax = 800;

// The turn's recall: empty for a clear-chat request (noted "清对话缓存");
// otherwise up to 5 facts for the text and the summary, with the query's
// vector and tag (reused by the route prediction), the facts' hit counts
// raised. Replaces r.recalled whole.
void recall(Runner& r, std::string_view userText);

// The reception agent's input. A new topic (always after a roll in this
// turn) clears the pending question, plan and last topic and, unless the
// session already rolled, rolls it, resets the summary to 400 characters,
// moves the topic cut and saves. With a main model (Hooks.Model) a
// conversation that reached 0.6 of its window (at most 65536) is rolled
// over into compressHandoff's sheet, the topic cut moved and the round
// saved. Then the dialogue's input with the recalled facts; the bound
// work's breakpoint (cut to 800 characters with "…") once after
// ResumeInject; and for a clear-chat request the "本轮说明" block.
std::string receptionQuery(Runner& r, std::string_view userText);

// Remembers each needs-analysis fact that is neither blank nor "无"; a
// failure is noted "需求分析事实".
void keepGuideFacts(Runner& r, const std::vector<std::string>& facts);

// Remembers the facts of the reply's "提取事实" section, each noted
// "收尾提炼事实入库" with the memory's answer or "收尾提炼事实忽略" with the
// error.
void keepExtractedFacts(Runner& r, std::string_view reply);

// For a clear-chat request only: the session rolls, the carried chat is
// blanked, the checkpoint and the pending candidate dropped, the round
// saved.
void applyClearChat(Runner& r, std::string_view userText);

// A fresh chat session (the callers within a turn check rolledThisTurn,
// so a turn rolls at most once): the close note cleared, the
// old session's finished items settled into experiences, then a new
// session id with no work bound and ResumeInject off. Nothing for a
// detached runner. Saves nothing.
void rollSession(Runner& r);

// The hand-off sheet of a rollover: the scene refreshed, then the
// summary's goal, done and agreed slots (the whole summary as the goal
// without slots), the live list's targets, inputs and refs as key ids, its
// brief as the open part; with a bound work, its index paths and the
// current item's hand-off slice after it.
std::string compressHandoff(Runner& r);

// The JSON array of the call records ("Agent", "Name", "Args", "OK",
// "Paths", the last null when empty), and its reading (keys in any case).
std::string encodeCalls(const std::vector<guard::Call>& calls);
core::Result<std::vector<guard::Call>> decodeCalls(std::string_view text);

// Before a question to the user: State.AskCalls ← the turn's call records
// ("" for none).
void keepAskCalls(Runner& r);
// After a resume from the checkpoint: the stored records go before this
// turn's; AskCalls stays, so a second question stores the whole chain. A
// record that does not decode is noted "追问前记录读取失败" and ignored.
void restoreAskCalls(Runner& r);

}  // namespace tevako::kernel::run::internal
