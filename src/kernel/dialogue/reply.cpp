/*
 * Reads replies divided by "----title----" headings and uses them to keep the bounded summary and
 * the last topic in State. sections() splits a reply into a map, and the readers of facts, topic,
 * verdict and summary look up their title in it. A summary takes one of three forms: labelled
 * slots, a handoff sheet or free text. ParseSummarySlots accepts the first form; the writers then
 * edit the slots and format them back, and handle the other two as plain text. Finished items are
 * folded into a counted line before a summary is cut, so that the count outlives the items'
 * wording.
 */
#include "kernel/dialogue/reply.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "core/regex.h"
#include "core/text.h"
#include "kernel/text/intent.h"
#include "kernel/text/strings.h"

namespace tevako::kernel::dialogue {

using namespace text;

namespace {


// A title cannot contain a hyphen, since the next run of hyphens has to end it. The trailing \s*
// also takes the line breaks after the heading.
const core::Pattern kSection{R"((?m)^-{3,}([^-]+)-{3,}\s*$)"};
// The first line of a folded finished-items slot; at most 15 digits, so
// that the sum of the counts stays far inside 64 bits.
const core::Pattern kFoldLine{R"(^已完成前序\s*([0-9]{1,15})\s*项改动$)"};
// Brackets, bullet and colon are optional, so "[当前目标] x", "- 当前目标：x" and "当前目标 x" are all read
// alike. The longer 已完成项 stands before 已完成; the other order would leave "项" at the start of the
// slot's text.
const core::Pattern kSlot{
    R"((?m)^[\s*-]*[\[【(]?\s*(当前目标|整体目标|已完成项|已完成|约定与待办|约束与待办|待办与约定)\s*[\]】)]?\s*[：:]?\s*)"};

// Pointer arithmetic: part must be a view into whole itself, not into a copy. Callers therefore
// pass the same view that was searched.
size_t offsetIn(std::string_view whole, std::string_view part) {
  return static_cast<size_t>(part.data() - whole.data());
}

bool isHandoffSheet(std::string_view summary) { return core::text::trim(summary).starts_with(kHandoffHeading); }

// The sheet with the item added to its "已完成：" line ("无" replaced);
// nullopt when it has no such line.
std::optional<std::string> sheetWithItem(std::string_view sheet, std::string_view item) {
  // With the item "改页脚", "已完成：无" becomes "已完成：改页脚" and "已完成：改标题" becomes "已完成：改标题；改页脚". The first
  // such line is changed and the others stay.
  constexpr std::string_view kDone = "已完成：";
  std::vector<std::string> lines = split(sheet, "\n");
  for (std::string& line : lines) {
    if (!line.starts_with(kDone)) continue;
    const std::string_view value = core::text::trim(std::string_view(line).substr(kDone.size()));
    line = std::string(kDone) + (value.empty() || value == "无" ? std::string(item)
                                                               : std::string(value) + "；" + std::string(item));
    return join(lines, "\n");
  }
  return std::nullopt;
}

// Labels not named here fall to Agreements, so a new label in kSlot needs its own case unless it
// belongs there.
std::string* slotOf(SummarySlots& s, std::string_view label) {
  if (label == "当前目标" || label == "整体目标") return &s.Goal;
  if (label == "已完成项" || label == "已完成") return &s.Done;
  return &s.Agreements;
}

std::string cutSummary(std::string_view s, bool* wasCut = nullptr) {
  const bool over = core::text::count(s) > kSummaryMax;
  if (wasCut) *wasCut = over;
  return over ? core::text::cut(s, kSummaryMax) : std::string(s);
}

// The summary cut to its limit without losing the newest finished item
// `item`, which stands in `summary` after byte `doneAt` (where the finished
// items begin): when the ordinary cut would reach into it, the text before
// `doneAt` gives way first, and only what follows the item is cut after it.
std::string cutKeeping(const std::string& summary, size_t doneAt, std::string_view item) {
  if (core::text::count(summary) <= kSummaryMax) return summary;
  // The last occurrence is searched because older text may hold the same words. If the item is not
  // found after doneAt, for instance because folding took off its list number, everything up to
  // the end is treated as worth keeping.
  const size_t at = summary.rfind(item);
  const size_t itemEnd = at == std::string::npos || at < doneAt ? summary.size() : at + item.size();
  // The item ends within the limit, so an ordinary cut from the end does not reach it.
  if (core::text::count(std::string_view(summary).substr(0, itemEnd)) <= kSummaryMax) return cutSummary(summary);
  std::string_view head = std::string_view(summary).substr(0, doneAt);
  std::string_view sep = head.ends_with("\n") ? "\n" : "";
  head.remove_suffix(sep.size());
  // What must survive: the separator and the text from doneAt to the end of the item.
  const size_t needed = core::text::count(sep) + core::text::count(std::string_view(summary).substr(doneAt, itemEnd - doneAt));
  const std::string_view tail = std::string_view(summary).substr(doneAt);
  // With no room left for even a shortened head, the head is dropped and the finished items start
  // the summary.
  if (head.empty() || needed + 1 >= kSummaryMax) return cutSummary(tail);
  // The 1 is room for the "…" of the cut. With a limit of 100, say, and needed at 40, the head is
  // cut to 59, and 59 + 1 + 40 = 100. Text after the item goes over the limit and is removed by
  // the outer cut.
  return cutSummary(core::text::cut(head, kSummaryMax - needed - 1) + std::string(sep) + std::string(tail));
}

// The slot text extended by one more finished item.
std::string withItem(const std::string& done, std::string_view item) {
  return done.empty() ? std::string(item) : done + "\n- " + std::string(item);
}

std::string_view dropPrefix(std::string_view s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

// Two slashes are taken as a path, so "a/b/c" counts and "24/7" does not.
bool pathLike(std::string_view s) {
  size_t slashes = 0;
  for (char c : s) slashes += c == '/' ? 1 : 0;
  return contains(s, ".html") || contains(s, ".md") || slashes >= 2;
}

}  // namespace

// Text before the first heading is in no section. nullopt means there is no heading at all, which
// callers can tell from a missing title.
std::optional<std::map<std::string, std::string>> sections(std::string_view reply) {
  const std::vector<core::Match> heads = core::findAll(kSection, reply);
  if (heads.empty()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < heads.size(); ++i) {
    const size_t start = offsetIn(reply, heads[i][0]) + heads[i][0].size();
    const size_t end = i + 1 < heads.size() ? offsetIn(reply, heads[i + 1][0]) : reply.size();
    // A title that occurs again replaces the earlier body, so the last one counts.
    out[trimmed(heads[i][1])] = trimmed(reply.substr(start, end - start));
  }
  return out;
}

// A missing section and an empty one both give "".
std::string sectionBody(std::string_view reply, std::string_view name) {
  auto all = sections(reply);
  if (!all) return "";
  auto it = all->find(std::string(name));
  return it == all->end() ? "" : it->second;
}

std::string UserSay(std::string_view reply, std::string_view say) {
  if (!blank(say)) return trimmed(say);
  const std::string_view r = core::text::trim(reply);
  if (r.empty()) return "";
  // The offset is taken in r, the trimmed view that was searched, not in reply.
  if (auto head = core::find(kSection, r)) return solutionHead(r.substr(0, offsetIn(r, (*head)[0])));
  return std::string(r);
}

// Trailing lines that are blank or made of "*", "-" and "_" alone are dropped, so a rule drawn
// above the first heading does not show up in the text.
std::string solutionHead(std::string_view text) {
  std::vector<std::string> lines = split(core::text::trim(text), "\n");
  while (!lines.empty() && trimSet(core::text::trim(lines.back()), U"*-_").empty()) lines.pop_back();
  return trimmed(join(lines, "\n"));
}

std::string stripNumber(std::string_view text) {
  const std::string_view t = core::text::trim(text);
  size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  // Without digits there is no number to strip, and a text of digits alone, such as "2024", is
  // content and not a list number.
  if (digits == 0 || digits == t.size()) return std::string(t);
  const std::string_view rest = t.substr(digits);
  // A separator must follow the digits: "1. 颜色" becomes "颜色", but "3张图" keeps its 3.
  if (!(rest.starts_with(" ") || rest.starts_with("\t") || rest.starts_with(".") || rest.starts_with("、"))) {
    return std::string(t);
  }
  return trimmed(trimSetLeft(rest, U" \t.、"));
}

// Text before the first label is not kept. A label with no text is skipped, so the result may hold
// slots that are all empty and still differ from nullopt.
std::optional<SummarySlots> ParseSummarySlots(std::string_view summary) {
  const std::string_view s = core::text::trim(summary);
  if (s.empty() || isHandoffSheet(s)) return std::nullopt;
  const std::vector<core::Match> marks = core::findAll(kSlot, s);
  if (marks.empty()) return std::nullopt;
  SummarySlots slots;
  for (size_t i = 0; i < marks.size(); ++i) {
    const size_t start = offsetIn(s, marks[i][0]) + marks[i][0].size();
    const size_t end = i + 1 < marks.size() ? offsetIn(s, marks[i + 1][0]) : s.size();
    const std::string body = trimmed(s.substr(start, end - start));
    if (body.empty()) continue;
    std::string* slot = slotOf(slots, marks[i][1]);
    // Appended in place: a reply may write a slot thousands of times.
    if (!slot->empty()) *slot += "\n";
    *slot += body;
  }
  return slots;
}

// The label and its text share a line, and reading the summary back depends on this: a fold line
// begins with 已完成, which kSlot would take for a new label if it stood at the start of a line.
std::string FormatSummarySlots(const std::optional<SummarySlots>& slots) {
  if (!slots) return "";
  std::vector<std::string> lines;
  for (auto [label, text] : {std::pair<std::string_view, const std::string*>{"[当前目标] ", &slots->Goal},
                             {"[已完成项] ", &slots->Done},
                             {"[约定与待办] ", &slots->Agreements}}) {
    const std::string_view t = core::text::trim(*text);
    if (!t.empty()) lines.push_back(std::string(label) + std::string(t));
  }
  return join(lines, "\n");
}

// The bullet goes before the number, so "- 1. 改标题" becomes "改标题". Lines without words yield no
// item.
std::vector<std::string> splitCompletedItems(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& raw : split(text, "\n")) {
    std::string_view line = core::text::trim(raw);
    line = dropPrefix(line, "- ");
    line = dropPrefix(line, "* ");
    std::string item = trimmed(stripNumber(line));
    if (holdsWords(item)) out.push_back(std::move(item));
  }
  return out;
}

std::string FoldCompletedItems(std::string_view text, size_t n) {
  // A fold line of an earlier fold stands for the items it counted: the
  // summary is folded again each time a reply rewrites it, and counting
  // the line as one item would reset the number to 1.
  std::vector<std::string> items;
  uint64_t folded = 0;
  for (std::string& item : splitCompletedItems(text)) {
    if (auto m = core::find(kFoldLine, item)) {
      uint64_t count = 0;
      const std::string_view digits = (*m)[1];
      std::from_chars(digits.data(), digits.data() + digits.size(), count);
      folded += count;
    } else {
      items.push_back(std::move(item));
    }
  }
  std::vector<std::string> lines;
  size_t from = 0;
  // With n = 3, a fold line counting 4 and five items, from is 2: the new line counts 6 and the
  // last three items follow. An earlier count is written again even when no further item has to be
  // folded.
  if (items.size() > n || folded > 0) {
    from = items.size() > n ? items.size() - n : 0;
    lines.push_back(fmt::format("已完成前序 {} 项改动", folded + from));
  } else if (items.empty()) {
    return trimmed(text);
  } else if (items.size() == 1) {
    // A lone item is returned without a bullet, as it follows the slot label directly.
    return items[0];
  }
  for (size_t i = from; i < items.size(); ++i) lines.push_back("- " + items[i]);
  return join(lines, "\n");
}

// Returns false and leaves the state alone for a null state or a blank item; otherwise the summary
// is rewritten in the form it already has.
bool AppendCompletedItem(State* state, std::string_view item) {
  if (state == nullptr || blank(item)) return false;
  std::optional<SummarySlots> slots = ParseSummarySlots(state->Summary);
  std::string summary;
  size_t doneAt = 0;  // where the finished items begin in `summary`
  if (!slots) {
    std::optional<std::string> sheet;
    if (isHandoffSheet(state->Summary)) sheet = sheetWithItem(state->Summary, item);
    if (sheet) {
      summary = std::move(*sheet);
      // The + 1 steps over the line break to the start of the line. The search finds the same line
      // sheetWithItem changed, as both take the first one.
      doneAt = summary.starts_with("已完成：") ? 0 : summary.find("\n已完成：") + 1;
    } else if (blank(state->Summary)) {
      summary = "[已完成项] " + std::string(item);
    } else {
      // Also the path for a handoff sheet that has no "已完成：" line.
      summary = state->Summary + "；已完成: " + std::string(item);
      doneAt = state->Summary.size();
    }
  } else {
    // Older items fold into the count before anything is cut: down to the
    // newest item alone when the summary would not fit otherwise.
    const std::string done = withItem(slots->Done, item);
    for (size_t n = 3; n >= 1; --n) {
      // Folds the full list in done again in each round, not the slot's already folded text, so a
      // smaller n starts from the same items. Four items become a count of 1 with three items,
      // then 2 with two, then 3 with one.
      slots->Done = FoldCompletedItems(done, n);
      summary = FormatSummarySlots(slots);
      if (core::text::count(summary) <= kSummaryMax) break;
    }
    // The goal formatted by itself is exactly what stands before the finished items, so its size
    // plus one line break gives their offset.
    const std::string goal = FormatSummarySlots(SummarySlots{.Goal = slots->Goal});
    doneAt = goal.empty() ? 0 : goal.size() + 1;
  }
  state->Summary = cutKeeping(summary, doneAt, trimmed(item));
  return true;
}

KeptSummary KeepSummary(State* state, std::string_view reply) {
  if (state == nullptr) return {};
  auto all = sections(reply);
  if (!all) return {};
  auto it = all->find("对话摘要");
  if (it == all->end()) return {};
  const std::string& body = it->second;
  // An explicit empty section or "无" clears the summary, while a reply without the section
  // returned earlier and left it unchanged.
  if (body.empty() || body == "无") {
    state->Summary.clear();
    return {true, false};
  }
  std::string summary;
  // Slots in the reply replace the old ones as a whole, including those the reply leaves out.
  if (std::optional<SummarySlots> fresh = ParseSummarySlots(body)) {
    if (!fresh->Done.empty()) fresh->Done = FoldCompletedItems(fresh->Done, 3);
    summary = FormatSummarySlots(fresh);
  } else if (std::optional<SummarySlots> old = ParseSummarySlots(state->Summary)) {
    // Free text cannot replace slots without losing goal and agreements, so its lines are added as
    // finished items.
    old->Done = FoldCompletedItems(withItem(old->Done, body), 3);
    summary = FormatSummarySlots(old);
  } else {
    summary = body;
  }
  bool wasCut = false;
  state->Summary = cutSummary(summary, &wasCut);
  return {true, wasCut};
}

// Finished items belong to the old topic and are removed. If nothing else was in the slots the
// result is "", and the user's text is not used; that is the fallback for a blank summary. Sheets
// and free text are just cut.
std::string ResetTopicSummary(std::string_view summary, std::string_view userText, size_t limit) {
  const std::string_view s = core::text::trim(summary);
  if (std::optional<SummarySlots> slots = ParseSummarySlots(s)) {
    slots->Done.clear();
    std::string out = FormatSummarySlots(slots);
    if (core::text::count(out) <= limit) return out;
    // Only the goal is shortened: the agreements must reach the new topic
    // whole, even when that leaves the summary over the limit.
    if (!slots->Goal.empty()) slots->Goal = core::text::cut(slots->Goal, limit / 2);
    return FormatSummarySlots(slots);
  }
  if (!s.empty()) return core::text::cut(s, limit);
  return core::text::cut(reduced(userText), limit);
}

std::vector<std::string> ReplyFacts(std::string_view reply) {
  auto all = sections(reply);
  if (!all) return {};
  auto it = all->find("提取事实");
  if (it == all->end()) return {};
  const std::string& body = it->second;
  if (body.empty() || body == "无" || core::text::lowerAscii(body) == "none") return {};
  std::vector<std::string> facts;
  for (const std::string& raw : split(body, "\n")) {
    std::string_view line = core::text::trim(raw);
    if (line.empty() || line == "无") continue;
    // Each prefix is tried once in this order, so "事实：- 主色是蓝" loses both and gives "主色是蓝".
    for (std::string_view prefix : {"事实：", "事实:", "事实##", "- ", "* "}) line = dropPrefix(line, prefix);
    const std::string fact = trimmed(stripNumber(line));
    // Paths and texts over 200 characters are skipped and do not count towards the limit of two
    // facts.
    if (fact.empty() || fact == "无" || pathLike(fact) || core::text::count(fact) > 200) continue;
    facts.push_back(fact);
    if (facts.size() == 2) break;
  }
  return facts;
}

std::optional<std::string> ReplyTopic(std::string_view reply) {
  const std::string topic = sectionBody(reply, "话题");
  if (topic.empty()) return std::nullopt;
  // The new-topic words are tested first, so a section that contains both phrases counts as a new
  // topic.
  if (contains(topic, "新话题")) return std::string("新话题");
  if (contains(topic, "接着")) return std::string("接着");
  return topic;
}

void KeepLastTopic(State* state, std::string_view reply) {
  if (state == nullptr) return;
  // Without a topic section the previous LastTopic stays.
  if (auto topic = ReplyTopic(reply)) state->Constraints.LastTopic = *topic;
}

bool FreshTopic(std::string_view reply) {
  auto topic = ReplyTopic(reply);
  return topic && contains(*topic, "新话题");
}

VerdictResult Verdict(std::string_view reply) {
  const std::string body = sectionBody(reply, "上一轮做法");
  // Denial is tested first and wins when both words occur. With neither word the result stays
  // undecided.
  if (contains(body, "否定")) return {false, true};
  if (contains(body, "认可")) return {true, true};
  return {};
}

bool Approved(std::string_view reply, std::string_view userText) {
  const VerdictResult v = Verdict(reply);
  // The agent's verdict outranks the user's wording, which is consulted just when the reply gives
  // none.
  if (v.decided) return v.accepted;
  return !Negated(userText);
}

bool PlanShaped(std::string_view reply) {
  const std::string_view r = core::text::trim(reply);
  if (r.empty()) return false;
  if (core::text::count(r) > 300) return true;
  for (std::string_view w : {"第一步", "第二步", "实施计划", "按此执行", "回复「执行」"}) {
    if (contains(r, w)) return true;
  }
  return false;
}

// The reply is returned at full length; the flag tells the caller that it is over 300 characters
// with questions or 150 without.
std::pair<std::string, bool> ClipUserReply(std::string_view reply, bool hasQuestions) {
  std::string r = trimmed(reply);
  const size_t budget = hasQuestions ? 300 : 150;
  const bool over = core::text::count(r) > budget;
  return {std::move(r), over};
}

std::string ChildResultBrief(std::string_view reply) {
  const std::string t = trimmed(UserSay(reply, ""));
  const size_t n = core::text::count(t);
  if (n <= 200) return t;
  const std::string s = lastSentence(t);
  const size_t sn = core::text::count(s);
  // A last sentence of 60 characters leaves 140 for the head; one of 150 leaves a fixed 40. The
  // sentence itself is not shortened, so a long one can take the result past 200.
  const std::string head = core::text::prefix(t, sn > 100 ? 40 : 200 - sn) + "…";
  return head + "\n" + s;
}

std::string lastSentence(std::string_view text) {
  std::vector<std::string> lines = split(core::text::trim(text), "\n");
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  if (lines.empty()) return "";
  const std::string line = trimmed(lines.back());
  // The closing marks are taken off first, or the search below would find the end of the last
  // sentence instead of the one before it.
  const std::string_view body = trimSetRight(line, U"。！？!?");
  size_t cut = std::string_view::npos, markLen = 0;
  for (std::string_view mark : {"。", "！", "？"}) {
    const size_t at = body.rfind(mark);
    if (at != std::string_view::npos && (cut == std::string_view::npos || at > cut)) {
      cut = at;
      markLen = mark.size();
    }
  }
  if (cut == std::string_view::npos) return line;
  // Cut from line and not from body, which puts the closing mark back: "已改标题。请看首页。" gives "请看首页。".
  // The offset fits both, as body was shortened at its right end alone.
  return trimmed(std::string_view(line).substr(cut + markLen));
}

}  // namespace tevako::kernel::dialogue
