/*
 * Turns the text of an agent's reply into question lines or lettered options, and matches a user's
 * short answer back to one of those options. Text is first unwrapped from JSON and literal
 * line-break escapes, then split into lines, and kOption decides which lines are options.
 * ChoiceAnswerRequest resolves the answer through ChoiceLine, which infers the options again from
 * the question text, so no option list has to be stored between turns. The functions share nothing
 * but constant patterns and limits.
 */
#include "kernel/dialogue/question.h"

#include "core/json.h"
#include "core/regex.h"
#include "core/text.h"
#include "kernel/dialogue/dispatch.h"
#include "kernel/dialogue/reply.h"
#include "kernel/text/strings.h"

namespace tevako::kernel::dialogue {

using namespace text;

namespace {


// A mark after the letter is required, so "Apple 风格" is no option, while "- **B**、蓝色" is one with
// the letter B.
const core::Pattern kOption{R"((?i)^(?:[-*•]+\s*)?(?:\*{1,2})?([A-H])(?:\*{1,2})?[.、．)）][\s　\*]*(\S.*)$)"};
const core::Pattern kChoiceAnswer{R"((?i)^(?:选)?([A-H])(?:[.、．)].*)?$)"};

constexpr int kMaxExpansions = 5;

// An option letter (one ASCII letter A–H in either case) in upper case.
std::string upperLetter(std::string_view letter) {
  // The patterns ignore case but letters are later compared with ==, so they need one form.
  std::string out(letter);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

// "X. text" for an option line; "" when the line is no option.
std::string optionLine(std::string_view line, std::string* letter = nullptr) {
  auto m = core::find(kOption, line);
  if (!m) return "";
  const std::string key = upperLetter((*m)[1]);
  if (letter) *letter = key;
  // "**A**. **新建**" gives "A. 新建": the pattern skips the stars before the text and trimSet removes
  // those after it.
  return key + ". " + trimmed(trimSet((*m)[2], U"*"));
}

// Lists may be nested: ["颜色", ["尺寸", ""]] becomes two lines, as blank elements are dropped. A
// number, object or other value is written out as JSON text.
std::string flattenQuestionValue(const core::json::Json& v) {
  if (v.is_array()) {
    std::vector<std::string> parts;
    for (const core::json::Json& e : v) {
      std::string s = trimmed(flattenQuestionValue(e));
      if (!s.empty()) parts.push_back(std::move(s));
    }
    return join(parts, "\n");
  }
  if (v.is_string()) return v.get<std::string>();
  // numbersAsDouble changes its argument, so it is given a copy of the const value.
  core::json::Json copy = v;
  core::json::numbersAsDouble(copy);
  return core::json::write(copy);
}

}  // namespace

ParsedReply ParseReply(std::string_view reply) {
  ParsedReply out;
  auto all = sections(reply);
  if (!all) return out;
  if (auto q = all->find("需要补充的问题"); q != all->end()) out.questions = QuestionLines(q->second);
  if (auto s = all->find("回复用户内容"); s != all->end()) out.say = s->second;
  return out;
}

std::string VisibleReply(std::string_view reply) { return UserSay(reply, ParseReply(reply).say); }

std::vector<std::string> QuestionLines(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& raw : split(expandQuestionText(text), "\n")) {
    std::string line = stripNumber(core::text::trim(raw));
    if (holdsWords(line)) out.push_back(std::move(line));
  }
  return out;
}

std::string expandQuestionText(std::string_view text) { return expandQuestionDepth(core::text::trim(text), 0); }

std::string expandQuestionDepth(std::string_view text, int depth) {
  // At the depth limit the text is returned as it stands, which ends the recursion.
  if (text.empty() || depth >= kMaxExpansions) return std::string(text);
  if (text.starts_with("[") || text.starts_with("\"")) {
    if (auto v = core::json::parse(text); v.ok()) {
      const std::string f = trimmed(flattenQuestionValue(*v));
      // Another round needs a changed text. An empty list flattens to nothing and so stays "[]".
      if (!f.empty() && f != text) return expandQuestionDepth(f, depth + 1);
    }
  }
  if (!contains(text, "\n") && contains(text, "\\n")) {
    // The longer escape goes first; otherwise replacing the \n part alone would leave a literal \r
    // before the break.
    return expandQuestionDepth(replaceAll(replaceAll(text, "\\r\\n", "\n"), "\\n", "\n"), depth + 1);
  }
  return std::string(text);
}

bool choicePrompt(std::string_view text) {
  for (std::string_view w : {"请选择", "你希望", "哪种", "确认", "方案", "选", "？", "?"}) {
    if (contains(text, w)) return true;
  }
  return false;
}

std::vector<std::string> InferQuestions(std::string_view reply) {
  std::vector<std::string> stem, options, letters;
  for (const std::string& raw : split(expandQuestionText(reply), "\n")) {
    const std::string_view line = core::text::trim(raw);
    if (line.empty()) continue;
    std::string letter;
    std::string option = optionLine(line, &letter);
    if (option.empty()) {
      // Lines after the first option that are no options themselves are dropped, not added to the
      // stem.
      if (options.empty()) stem.emplace_back(line);
      continue;
    }
    bool seen = false;
    for (const std::string& l : letters) seen = seen || l == letter;
    if (seen) continue;
    letters.push_back(letter);
    options.push_back(std::move(option));
  }
  if (options.size() < 2) return {};
  const std::string stemText = trimmed(join(stem, "\n"));
  if (!choicePrompt(stemText + "\n" + join(options, "\n"))) return {};
  std::vector<std::string> out;
  // A stem that is too long is left out while its options are still returned, so the first entry
  // may already be an option.
  if (!stemText.empty() && core::text::count(stemText) <= 240) out.push_back(stemText);
  out.insert(out.end(), options.begin(), options.end());
  return out;
}

std::string choiceKey(std::string_view answer) {
  const std::string a = reduced(answer);
  if (auto m = core::find(kChoiceAnswer, a)) return upperLetter((*m)[1]);
  // Covers forms kChoiceAnswer does not take, such as a full-width bracket after the letter or a
  // bullet before it.
  std::string letter;
  if (!optionLine(a, &letter).empty()) return letter;
  return "";
}

std::string ChoiceLine(std::string_view question, std::string_view answer) {
  const std::string key = choiceKey(answer);
  if (!key.empty()) {
    // A letter the question does not offer finds no match here, and the answer is then returned in
    // the user's own words.
    for (const std::string& line : InferQuestions(question)) {
      std::string letter;
      std::string option = optionLine(core::text::trim(line), &letter);
      if (!option.empty() && letter == key) return option;
    }
  }
  return trimmed(answer);
}

std::string ChoiceAnswerRequest(std::string_view question, std::string_view answer, std::string_view previousUser,
                                std::string_view previousReply, std::string_view siteFolder) {
  const std::string b = reduced(answer);
  const std::string c = ChoiceLine(question, b);
  const std::string text = join(
      {
          "要办的事：用户已按选项回答，按选择继续做，不要再问同一题，不要写交给谁处理。用户已给的图按本地路径填 src，不要改成空占位、不要再问图在哪。",
          "用户原话：" + b,
          "----用户选择----",
          c,
          "----待回答的问题----",
          trimmed(question),
      },
      "\n");
  return EnsureCarry(text, answer, previousUser, previousReply, siteFolder);
}

}  // namespace tevako::kernel::dialogue
