// An agent's reply as the program reads it: the words for the user, then
// sections for the program, each headed by a line of hyphens around its
// name ("----话题----", "----对话摘要----", "----提取事实----", …). Also the
// running summary of the dialogue state kept in three bracketed slots
// ([当前目标], [已完成项], [约定与待办]), which each reply's summary section
// rewrites, finished items extend and a topic change resets.
//
// Nothing here fails: a missing section reads as empty, a summary without
// slots is plain text, and every cut keeps whole characters. Pure
// functions apart from the ones that change a given State.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/dialogue/state.h"

namespace tevako::kernel::dialogue {

// The summary is cut to this many characters (with "…") when a reply's
// summary or a finished item is folded into it.
inline constexpr size_t kSummaryMax = 800;

// The sections of a reply by name (trimmed), each with its trimmed body up
// to the next heading; a later section of a name replaces an earlier one.
// A heading is a whole line of three or more hyphens, a name without
// hyphens (which may span lines) and three or more hyphens. nullopt when
// the reply has no heading.
std::optional<std::map<std::string, std::string>> sections(std::string_view reply);
// The body of section `name`; "" when the reply has no such section.
std::string sectionBody(std::string_view reply, std::string_view name);

// The text for the user: the trimmed `say` when not blank; else the part of
// the reply before its first heading (solutionHead), or the whole trimmed
// reply when it has no heading.
std::string UserSay(std::string_view reply, std::string_view say);
// The trimmed text without trailing lines that are blank or only "*", "-"
// and "_" (a rule).
std::string solutionHead(std::string_view text);
// The trimmed text without a leading list number: digits followed by a
// blank, tab, "." or "、" lose the digits and those marks ("1. 首页" →
// "首页"); "2024年" and "12" stay.
std::string stripNumber(std::string_view text);

// The first line of a hand-off sheet (rollover.h), the summary after a
// context rollover.
inline constexpr std::string_view kHandoffHeading = "----会话交接单----";

// The three slots of the running summary.
struct SummarySlots {
  std::string Goal;        // 当前目标
  std::string Done;        // 已完成项
  std::string Agreements;  // 约定与待办
  bool operator==(const SummarySlots&) const = default;
};
// The slots written in a summary (labels 当前目标/整体目标, 已完成项/已完成,
// 约定与待办/约束与待办/待办与约定, bracketed or not, with or without a
// colon, at a line start); the bodies of a slot written twice joined by a
// line break. nullopt for a blank summary or one without any label, and
// for a hand-off sheet: its "已完成：" line is a line of the sheet, not the
// start of a slot that would swallow the rest of it.
std::optional<SummarySlots> ParseSummarySlots(std::string_view summary);
// "[当前目标] …", "[已完成项] …", "[约定与待办] …" for the slots that are not
// blank (trimmed), joined by line breaks; "" for none.
std::string FormatSummarySlots(const std::optional<SummarySlots>& slots);
// The finished items of a slot text, one per line, without bullets and
// list numbers; lines of only "." and "。" dropped.
std::vector<std::string> splitCompletedItems(std::string_view text);
// The slot text with its items folded to the last `n`: "已完成前序 k 项改动"
// then "- item" lines; a single item as it is, several as "- item" lines,
// none as the trimmed text. A fold line already in the text counts the
// items it stands for (k adds up), and keeps its place first.
std::string FoldCompletedItems(std::string_view text, size_t n);
// Adds a finished item to the state's summary (a new [已完成项] slot, the
// slot extended and folded to 3, the "已完成：" line of a hand-off sheet
// extended by "；" + item, or "；已完成: " + item after another summary
// without slots), cut to 800 characters. The newest item always stays:
// when the summary is too long, older items fold into the count (down to
// the newest alone) before anything is cut, and the cut takes text before
// the finished items rather than the item. False for a null state or a
// blank item.
bool AppendCompletedItem(State* state, std::string_view item);

struct KeptSummary {
  bool kept = false;
  bool cut = false;  // the summary was longer than 800 characters
  bool operator==(const KeptSummary&) const = default;
};
// Folds the reply's "对话摘要" section into the state's summary: "无" or an
// empty body clears it; slots replace it (finished items folded to 3); a
// body without slots joins the summary's finished items, or replaces a
// summary without slots. Cut to 800 characters.
KeptSummary KeepSummary(State* state, std::string_view reply);
// The summary carried into a new topic: without its finished items when it
// has slots (the goal cut to limit / 2 when the rest is still too long);
// else the summary, or the user's text with plain references, cut to
// `limit` characters with "…".
std::string ResetTopicSummary(std::string_view summary, std::string_view userText, size_t limit);

// At most two facts of the reply's "提取事实" section: bullets, "事实：" and
// list numbers removed; "无", paths and lines over 200 characters skipped.
std::vector<std::string> ReplyFacts(std::string_view reply);
// The reply's topic: "新话题" or "接着" when the "话题" section holds them
// (in that order), else its text; nullopt when the section is missing or
// empty.
std::optional<std::string> ReplyTopic(std::string_view reply);
// Sets the state's Constraints.LastTopic to the reply's topic, when it has one.
void KeepLastTopic(State* state, std::string_view reply);
// The reply's topic says "新话题".
bool FreshTopic(std::string_view reply);

// The reply's verdict on the last way of working ("上一轮做法" section).
struct VerdictResult {
  bool accepted = false;
  bool decided = false;
  bool operator==(const VerdictResult&) const = default;
};
// "否定" → rejected, "认可" → accepted, anything else undecided.
VerdictResult Verdict(std::string_view reply);
// The decided verdict; undecided, true unless the user's text rejects or
// corrects (Negated).
bool Approved(std::string_view reply, std::string_view userText);

// The reply reads like a plan: over 300 characters, or it holds "第一步",
// "第二步", "实施计划", "按此执行" or "回复「执行」".
bool PlanShaped(std::string_view reply);
// The trimmed reply (never cut) and whether it is over its budget of 150
// characters, 300 when it carries questions.
std::pair<std::string, bool> ClipUserReply(std::string_view reply, bool hasQuestions);
// A child agent's result shortened for the page: up to 200 characters
// whole; longer ones as their head with "…", a line break and the last
// sentence.
std::string ChildResultBrief(std::string_view reply);
// The last sentence of the text's last non-blank line (after its last
// "。", "！" or "？" that is not at the end).
std::string lastSentence(std::string_view text);

}  // namespace tevako::kernel::dialogue
