/*
 * Splits the guide agent's reply into the words for the user, the site portrait and a few new
 * facts. ParseGuideReply cuts at the portrait marker and passes the rest to splitGuideFacts, which
 * separates portrait from facts after dropping any question or reply block. The work is done on
 * views into the caller's text, and strings are copied only for the results.
 */
#include "kernel/agent/guide.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/regex.h"
#include "core/text.h"
#include "kernel/memory/blocks.h"

namespace tevako::kernel::agent {

namespace {

constexpr std::string_view kKnownMark = "------已经确定信息-----";
constexpr std::string_view kFactsMark = "------新的事实-----";
constexpr std::string_view kFactHead = "事实##";
constexpr std::string_view kQuestionsMark = "----需要补充的问题----";
constexpr std::string_view kReplyMark = "----回复用户内容----";
constexpr std::string_view kNone = "无";
constexpr size_t kMaxFacts = 3;

// One fact header line: an optional number, an optional colon of either
// width, and the rest of the line as the fact's head.
const core::Pattern kGuideFact{R"((?m)^事实##(\d+)?\s*[：:]?\s*(.*)$)"};

std::string_view trim(std::string_view s) { return core::text::trim(s); }

std::string_view dropPrefix(std::string_view s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

}  // namespace

// Searching for the second marker in the already shortened text means the cut falls at whichever
// marker comes first. The result points into the argument and lives no longer than it.
std::string_view cutBeforeGuideQuestions(std::string_view text) {
  if (size_t at = text.find(kQuestionsMark); at != std::string_view::npos) text = text.substr(0, at);
  if (size_t at = text.find(kReplyMark); at != std::string_view::npos) text = text.substr(0, at);
  return text;
}

GuideFacts splitGuideFacts(std::string_view text) {
  GuideFacts out;
  text = trim(text);
  // npos is the largest size_t, so min picks the marker that exists, or the earlier of two. Only
  // when both are missing does npos remain, and then the whole text is portrait.
  size_t end = std::min(text.find(kFactsMark), text.find(kFactHead));
  if (end == std::string_view::npos) end = text.size();
  out.known = std::string(trim(text.substr(0, end)));

  std::string_view rest = cutBeforeGuideQuestions(text.substr(end));
  rest = trim(dropPrefix(trim(rest), kFactsMark));
  if (rest.empty() || rest == kNone) return out;

  std::vector<core::Match> heads = core::findAll(kGuideFact, rest);
  // The limit counts facts kept, not headers seen, so an empty or "无" entry does not use up one of
  // the three places.
  for (size_t i = 0; i < heads.size() && out.facts.size() < kMaxFacts; ++i) {
    const core::Match& m = heads[i];
    // The offsets come from pointer differences, which works only because the matches point into
    // rest.
    size_t bodyFrom = static_cast<size_t>(m[0].data() + m[0].size() - rest.data());
    size_t bodyTo = i + 1 < heads.size() ? static_cast<size_t>(heads[i + 1][0].data() - rest.data()) : rest.size();
    std::string_view head = trim(m[2]);
    std::string_view body = trim(rest.substr(bodyFrom, bodyTo - bodyFrom));
    std::string fact(head);
    // Head and body are joined by a line break: "事实##1：营业时间" followed by the line "周一至周五" becomes
    // "营业时间\n周一至周五". Without a head, the body stands alone.
    if (!body.empty()) fact = head.empty() ? std::string(body) : fact + "\n" + std::string(body);
    std::string_view kept = trim(fact);
    if (kept.empty() || kept == kNone) continue;
    out.facts.emplace_back(kept);
  }
  return out;
}

GuideReply ParseGuideReply(std::string_view reply) {
  GuideReply out;
  size_t at = reply.find(kKnownMark);
  if (at == std::string_view::npos) {
    out.say = std::string(trim(reply));
    return out;
  }
  std::string_view say = trim(reply.substr(0, at));
  // Nothing is trimmed between these steps, so a later prefix goes only if it directly follows the
  // one removed before it.
  say = dropPrefix(say, "[回复与追问内容]");
  say = dropPrefix(say, "回复客户和引导内容:");
  say = dropPrefix(say, "回复客户和引导内容：");
  out.say = std::string(trim(say));
  GuideFacts f = splitGuideFacts(reply.substr(at + kKnownMark.size()));
  out.known = std::move(f.known);
  out.facts = std::move(f.facts);
  return out;
}

std::string GuideGapHint(std::string_view portrait) {
  return fmt::format("画像当前缺 {} 项。空白段越少越精简，空白段越多本轮追问越具体。", memory::EmptyKnownCount(portrait));
}

}  // namespace tevako::kernel::agent
