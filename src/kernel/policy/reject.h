// One wording for every refusal of a tool call or planned step, and the
// process-wide count of refusals per rule.
//
// A refusal tells the model which rule refused, why, and what to do instead:
//   "被拒（<rule>）：<reason>。可以怎么做：<hint>"   or, without a hint,
//   "被拒（<rule>）：<reason>"
// Rule codes are lower-case English words joined by "_". Each caller decides
// when to refuse and with which words; this file only words and counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tevako::kernel::policy {

// One rule's counter.
struct Hit {
  std::string Rule;
  int64_t N = 0;

  friend bool operator==(const Hit&, const Hit&) = default;
};

// An error whose message is the refusal text. The reason and the hint are
// trimmed of blanks, tabs and line feeds (no other white space); a hint that
// is then empty gives the two-part form. The rule is used exactly as passed,
// in the text and as the counter's key (an empty rule has its own counter).
// Counts one refusal under `rule`. Safe on any thread.
core::Error Reject(std::string_view rule, std::string_view reason, std::string_view hint);

// The refusal text itself, for tools that answer the model with text instead
// of failing. Counts like Reject.
std::string RejectText(std::string_view rule, std::string_view reason, std::string_view hint);

// The rule code of a refusal found anywhere in `err`'s message (it may sit
// behind text that wrapped it): the text between the first "被拒（" and the
// first "）" after it, trimmed; "" when either is missing or there is no error.
std::string RuleOf(const core::Error* err);
std::string RuleOf(const core::Error& err);

// One Hit per rule refused since the program started. The order is not
// fixed; callers must not rely on it.
std::vector<Hit> Counts();

// "rule=n rule=n …" over Counts() in its order; "" when nothing was refused.
std::string FormatCounts();

// True when `err` is a refusal under "publish_review": the turn guard notes
// it as a plain rejection and does not count it toward its lock on repeated
// failures of the same call.
bool SkipRepeatLock(const core::Error* err);
bool SkipRepeatLock(const core::Error& err);

}  // namespace tevako::kernel::policy
