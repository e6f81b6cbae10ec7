// Cheap, deterministic tests of the user's text, shared by the reading of a
// user turn and the work list: is it an explicit new task, does it refer
// back to the topic, does it ask to cancel the work or to carry out a
// scheme. Unless a test says it uses the text as given, it first makes the
// reference markers plain (llm::PlainRefs) and trims. A word counts when it
// occurs as a substring, case-sensitively; tables are tried in a fixed
// order. Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tevako::kernel::text {

// True when the text is an explicit new task: not empty, not a request to
// clear the chat, to cancel the work or about progress, without a
// plan-only phrase ("只要方案", "先别做", …), and with a new-task action, an
// order to carry out a scheme, a site file or page named as a target, or a
// reference attached.
bool ExplicitTaskIntent(std::string_view text);
// True when the text (as given) holds a back-reference ("刚才", "继续",
// "这个页面", …) or an agreement word ("确认", "可以", "按这个", …).
bool hasTopicBackRef(std::string_view text);
// True when the text asks to stop the current batch ("取消待办", "取消这批",
// "这批别做了", …). A phrase right after a negation ("不要取消这批", "别取消待办")
// does not count.
bool CancelWorkIntent(std::string_view text);
// True when the text asks to carry out a scheme ("执行", "按推荐方案", "发布",
// …) and holds no plan-only phrase. A word right after a negation ("不要发布",
// "别删掉") does not count: the user forbids that step.
bool ExecuteSchemeIntent(std::string_view text);

// True when the text asks to clear the chat ("清空对话", "清缓存", …).
bool ClearChatIntent(std::string_view text);
// True when the text (at most 36 characters) asks how far the work has got
// ("进度", "做到哪", …) and names no task ("修改", ".html", …, any case).
bool ProgressQueryIntent(std::string_view text);
// True when the text (as given) holds a new-task verb ("帮我", "新建",
// "发布", …), or "把" together with a verb such as "改成" or "去掉".
bool HasNewTaskAction(std::string_view text);

// True when the text (as given) corrects a wrong way of working ("用错了",
// "纠正", "不是这个工具", …).
bool CorrectionIntent(std::string_view text);
// True when the text (as given) rejects what was done ("不对", "撤销",
// "改回去", …) or corrects it (CorrectionIntent).
bool Negated(std::string_view text);

// Whether a user's text answers the pending question, and whether the
// program is sure of that without asking a model.
struct AnswerGuess {
  bool answers = false;
  bool sure = false;
  bool operator==(const AnswerGuess&) const = default;
};
// With a question pending: "超时未选" is a sure non-answer; a short answer
// ("好的！", "OK", "第2个", "B", "选第一个方案", …; trimmed of sentence marks,
// lower-cased, at most 8 characters) a sure answer; a new task a non-answer
// the program is not sure of; a question over 240 characters makes any
// other text a sure non-answer; otherwise a text at least 0.3 similar to
// the question or one of its lines is a sure answer. Anything else, an
// empty answer and a blank question give (false, false).
AnswerGuess AnswerHint(std::string_view question, std::string_view answer);

// True when some target, with backslashes made "/", trimmed and
// lower-cased, is not empty and occurs in the text treated the same way.
bool anyTargetOverlap(const std::vector<std::string>& targetList, std::string_view text);
// True when a names a target that b does not contain, or b one that a does
// not contain (targets of the texts as given).
bool targetConflict(std::string_view a, std::string_view b);
// Whether the user's text is about the pending scheme: a back-reference is;
// when both name targets and neither's targets occur in the other, it is
// not; otherwise it is when some line of the scheme is at least 0.2
// similar to the text. False when either is empty.
bool MatchesSchemeContext(std::string_view scheme, std::string_view text);

// The files and pages the text (as given) names, in order, each once:
// names with a known extension ("about.html"), paths with "/"
// ("草稿/活动/介绍.html"), and one or two Han characters before "页"
// ("首页", "关于页") that are not a word like "网页" or part of "页面".
std::vector<std::string> targets(std::string_view text);
// A character that can be part of a path: a letter, a number, ".", "_",
// "-" or "/".
bool pathRune(char32_t c);
// The path candidate around the anchor character at `i` ("." or "/"):
// stretched left over path characters up to a stop character such as "把"
// or "的", right over path characters (only ASCII ones after a "."), and
// trimmed of "/" and "." at both ends; with the index after its right end.
std::pair<std::u32string, size_t> pathAround(const std::u32string& chars, size_t i);

// True when one of the words occurs in the text, tried in order; false for
// no words.
template <class Words>
bool anyWordIn(std::string_view text, const Words& words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}
// True when `word` occurs in `text` at least once without a negation right
// before it (不要, 别, 不, 勿, 无需 or 不用, blanks between them allowed): the
// user who says "不要取消" is not asking to cancel.
bool saidWithoutNegation(std::string_view text, std::string_view word);
// True when one of the words is said without a negation right before it,
// tried in order.
template <class Words>
bool anySaidWithoutNegation(std::string_view text, const Words& words) {
  for (std::string_view w : words) {
    if (saidWithoutNegation(text, w)) return true;
  }
  return false;
}

}  // namespace tevako::kernel::text
