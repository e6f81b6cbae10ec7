#include "kernel/text/intent.h"

#include <unordered_set>

#include "core/regex.h"
#include "core/text.h"
#include "kernel/llm/refs.h"
#include "kernel/text/similarity.h"
#include "kernel/text/strings.h"
#include "kernel/text/words.h"

namespace tevako::kernel::text {
namespace {


// An ordinal, a "选" choice, a "方案" number, one letter a to d, or a number.
const core::Pattern kChoiceToken{
    "^(第[一二三四五六七八九十0-9]+[个条项种]?|选[一二三四五六七八九十0-9a-dA-D]+[个条项种]?|"
    "方案[一二三四五六七八九十0-9a-dA-D]+|[a-dA-D]|[0-9]+)$"};

bool isStop(char32_t c) { return kStopChars.find(c) != std::u32string_view::npos; }

bool negatedBefore(std::string_view text, size_t pos) {
  std::string_view before = core::text::trimRight(text.substr(0, pos));
  // 别 closing 分别, 特别 or 个别 ("separately", "especially", "singly") is
  // no negation: "分别重建 t2 和 t5" asks for both.
  for (std::string_view w : {"分别", "特别", "个别"}) {
    if (before.ends_with(w)) return false;
  }
  for (std::string_view n : kNegators) {
    if (before.ends_with(n)) return true;
  }
  return false;
}

}  // namespace

bool saidWithoutNegation(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    if (!negatedBefore(text, at)) return true;
  }
  return false;
}

bool hasTopicBackRef(std::string_view text) {
  return anyWordIn(text, kBackRefWords) || anyWordIn(text, kConfirmWords);
}

bool ClearChatIntent(std::string_view text) {
  std::string t = reduced(text);
  return !t.empty() && anyWordIn(t, kClearChatPhrases);
}

bool CancelWorkIntent(std::string_view text) {
  std::string t = reduced(text);
  return !t.empty() && anySaidWithoutNegation(t, kCancelWorkPhrases);
}

bool ExecuteSchemeIntent(std::string_view text) {
  std::string t = reduced(text);
  if (t.empty() || anyWordIn(t, kPlanOnlyWords)) return false;
  return anySaidWithoutNegation(t, kExecuteSchemeWords);
}

bool ProgressQueryIntent(std::string_view text) {
  std::string t = reduced(text);
  if (t.empty() || core::text::count(t) > 36) return false;
  if (anyWordIn(core::text::lower(t), kTaskWords)) return false;
  return anyWordIn(t, kProgressWords);
}

bool HasNewTaskAction(std::string_view text) {
  return anyWordIn(text, kNewTaskVerbs) || (contains(text, "把") && anyWordIn(text, kBaVerbs));
}

bool ExplicitTaskIntent(std::string_view text) {
  std::string t = reduced(text);
  if (t.empty() || ClearChatIntent(t) || CancelWorkIntent(t) || ProgressQueryIntent(t)) return false;
  if (anyWordIn(t, kPlanOnlyWords)) return false;
  return HasNewTaskAction(t) || ExecuteSchemeIntent(t) || !targets(t).empty() ||
         !llm::InputRefs(text).empty();
}

bool CorrectionIntent(std::string_view text) { return anyWordIn(text, kCorrectionWords); }

bool Negated(std::string_view text) { return anyWordIn(text, kNegationWords) || CorrectionIntent(text); }

AnswerGuess AnswerHint(std::string_view question, std::string_view answer) {
  const std::string a = reduced(answer);
  if (a.empty() || core::text::trim(question).empty()) return {};
  if (contains(a, "超时未选")) return {false, true};
  const std::string n = core::text::lower(trimSet(a, kAnswerTrim));
  if (core::text::count(n) <= 8) {
    bool shortAnswer = core::fullMatch(kChoiceToken, n);
    for (std::string_view w : kShortAnswerWords) shortAnswer = shortAnswer || n == w;
    if (shortAnswer) return {true, true};
  }
  if (contains(n, "选第") || contains(n, "第一个") || contains(n, "第二个")) return {true, true};
  if (HasNewTaskAction(a)) return {};
  // A long question (a scheme with options) is not matched by characters:
  // the program is sure enough that a free text does not pick from it.
  if (core::text::count(core::text::trim(question)) > 240) return {false, true};
  std::vector<std::string> candidates{std::string(question)};
  for (std::string& line : split(question, "\n")) candidates.push_back(std::move(line));
  const TextProfile answerProfile = profileOf(a);
  for (const std::string& c : candidates) {
    if (!core::text::trim(c).empty() && textSimilarity(profileOf(c), answerProfile) >= 0.3) return {true, true};
  }
  return {};
}

bool anyTargetOverlap(const std::vector<std::string>& targetList, std::string_view text) {
  const std::string hay = core::text::lower(replaceAll(text, "\\", "/"));
  for (const std::string& t : targetList) {
    const std::string want = core::text::lower(core::text::trim(replaceAll(t, "\\", "/")));
    if (!want.empty() && contains(hay, want)) return true;
  }
  return false;
}

bool targetConflict(std::string_view a, std::string_view b) {
  for (const std::string& t : targets(a)) {
    if (!contains(b, t)) return true;
  }
  for (const std::string& t : targets(b)) {
    if (!contains(a, t)) return true;
  }
  return false;
}

bool MatchesSchemeContext(std::string_view scheme, std::string_view text) {
  const std::string t = reduced(text);
  const std::string_view s = core::text::trim(scheme);
  if (t.empty() || s.empty()) return false;
  if (hasTopicBackRef(t)) return true;
  const std::vector<std::string> tt = targets(t), ts = targets(s);
  if (!tt.empty() && !ts.empty() && !anyTargetOverlap(tt, s) && !anyTargetOverlap(ts, t)) return false;
  const TextProfile textProfile = profileOf(t);
  for (const std::string& line : split(s, "\n")) {
    if (!core::text::trim(line).empty() && textSimilarity(textProfile, profileOf(line)) >= 0.2) return true;
  }
  return false;
}

bool pathRune(char32_t c) {
  return core::text::isLetter(c) || core::text::isNumber(c) || c == U'.' || c == U'_' || c == U'-' || c == U'/';
}

std::pair<std::u32string, size_t> pathAround(const std::u32string& chars, size_t i) {
  size_t s = i;
  while (s > 0 && pathRune(chars[s - 1]) && !isStop(chars[s - 1])) --s;
  const bool dot = chars[i] == U'.';
  size_t e = i + 1;
  while (e < chars.size() && pathRune(chars[e]) && (!dot || chars[e] <= 127)) ++e;
  std::u32string_view cand(chars.data() + s, e - s);
  while (!cand.empty() && (cand.front() == U'/' || cand.front() == U'.')) cand.remove_prefix(1);
  while (!cand.empty() && (cand.back() == U'/' || cand.back() == U'.')) cand.remove_suffix(1);
  return {std::u32string(cand), e};
}

namespace {

bool edgeMark(char32_t c) { return c == U'/' || c == U'.'; }

// The targets kept so far, in order, each once.
class Kept {
 public:
  void add(std::string candidate) {
    if (!candidate.empty() && seen_.insert(candidate).second) list_.push_back(std::move(candidate));
  }
  std::vector<std::string> take() { return std::move(list_); }

 private:
  std::vector<std::string> list_;
  std::unordered_set<std::string> seen_;
};

// Whether chars[a, b) ends with the extension, compared in lower case, and
// is longer than it. Only ASCII letters lower-case into an extension's
// letters, so the tail decides without lower-casing the whole candidate.
bool endsWithExt(const std::u32string& chars, size_t a, size_t b, std::string_view ext) {
  if (b - a <= ext.size()) return false;
  for (size_t k = 0; k < ext.size(); ++k) {
    char32_t c = chars[b - ext.size() + k];
    if (c > 127) return false;
    if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    if (c != static_cast<unsigned char>(ext[k])) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> targets(std::string_view text) {
  const std::u32string chars = toChars(replaceAll(text, "\\", "/"));
  const size_t n = chars.size();
  // The same candidates as pathAround at each anchor, with the edges that
  // reach left worked out once for the whole text: a long run of path
  // characters with many anchors in it is walked once, not once per anchor.
  // left[i]: the left edge for an anchor at i. solid[p]: the first index
  // from p on that is no "/" or "." (n when none). slash[p]: one past the
  // last "/" before p (0 when none).
  std::vector<size_t> left(n + 1, 0), solid(n + 1, n), slash(n + 1, 0);
  for (size_t i = 1; i <= n; ++i) {
    left[i] = pathRune(chars[i - 1]) && !isStop(chars[i - 1]) ? left[i - 1] : i;
    slash[i] = chars[i - 1] == U'/' ? i : slash[i - 1];
  }
  for (size_t p = n; p-- > 0;) solid[p] = edgeMark(chars[p]) ? solid[p + 1] : p;

  Kept kept;
  for (size_t i = 0; i < n;) {
    const char32_t anchor = chars[i];
    if (!edgeMark(anchor)) {
      ++i;
      continue;
    }
    size_t e = i + 1;
    while (e < n && pathRune(chars[e]) && (anchor != U'.' || chars[e] <= 127)) ++e;
    // The candidate chars[a, b): "/" and "." trimmed from both ends. The
    // character before an anchor is never "/" or ".", so b stays right of it.
    const size_t a = std::min(solid[left[i]], e);
    size_t b = e;
    while (b > a && edgeMark(chars[b - 1])) --b;
    const auto candidate = [&] { return toUtf8(std::u32string_view(chars.data() + a, b - a)); };
    if (anchor == U'.') {
      for (std::string_view ext : kTargetExts) {
        if (endsWithExt(chars, a, b, ext)) {
          kept.add(candidate());
          break;
        }
      }
    } else if (b > a && slash[b] > a) {
      kept.add(candidate());
    }
    i = e;
  }
  for (size_t i = 1; i < n; ++i) {
    if (chars[i] != U'页') continue;
    if (i + 1 < n && kPageSuffixChars.find(chars[i + 1]) != std::u32string_view::npos) continue;
    size_t j = i;
    while (i - j < 2 && j > 0 && core::text::isHan(chars[j - 1]) && !isStop(chars[j - 1])) --j;
    if (j == i) continue;
    std::string page = toUtf8(std::u32string_view(chars.data() + j, i - j + 1));
    bool word = false;
    for (std::string_view w : kPageWords) word = word || w == page;
    if (!word) kept.add(std::move(page));
  }
  return kept.take();
}

}  // namespace tevako::kernel::text
