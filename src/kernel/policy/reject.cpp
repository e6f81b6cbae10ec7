#include "kernel/policy/reject.h"

#include <map>
#include <mutex>

#include "core/text.h"

namespace tevako::kernel::policy {

namespace {

// The counters live from the first refusal to the end of the process and
// only grow; a function-local static keeps them safe to use during static
// initialisation of other packages.
struct Counters {
  std::mutex mu;
  std::map<std::string, int64_t, std::less<>> byRule;  // guarded by mu
};

Counters& counters() {
  static Counters* c = new Counters;  // never destroyed: refusals may come late at exit
  return *c;
}

void count(std::string_view rule) {
  Counters& c = counters();
  std::lock_guard lock(c.mu);
  auto it = c.byRule.find(rule);
  if (it == c.byRule.end()) {
    c.byRule.emplace(std::string(rule), 1);
  } else {
    ++it->second;
  }
}

// Only blanks, tabs and line feeds: a reason that begins with an ideographic
// space keeps it, as the callers wrote it.
std::string_view trimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\n";
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

std::string word(std::string_view rule, std::string_view reason, std::string_view hint) {
  std::string_view r = trimBlanks(reason);
  std::string_view h = trimBlanks(hint);
  std::string out;
  out.reserve(rule.size() + r.size() + h.size() + 48);
  out += "被拒（";
  out += rule;
  out += "）：";
  out += r;
  if (!h.empty()) {
    out += "。可以怎么做：";
    out += h;
  }
  return out;
}

}  // namespace

core::Error Reject(std::string_view rule, std::string_view reason, std::string_view hint) {
  return core::Error(RejectText(rule, reason, hint));
}

std::string RejectText(std::string_view rule, std::string_view reason, std::string_view hint) {
  count(rule);
  return word(rule, reason, hint);
}

std::string RuleOf(const core::Error* err) {
  if (err == nullptr) return "";
  const std::string& msg = err->message();
  constexpr std::string_view kOpen = "被拒（";
  constexpr std::string_view kClose = "）";
  size_t at = msg.find(kOpen);
  if (at == std::string::npos) return "";
  at += kOpen.size();
  size_t end = msg.find(kClose, at);
  if (end == std::string::npos) return "";
  return std::string(core::text::trim(std::string_view(msg).substr(at, end - at)));
}

std::string RuleOf(const core::Error& err) { return RuleOf(&err); }

std::vector<Hit> Counts() {
  Counters& c = counters();
  std::vector<Hit> out;
  std::lock_guard lock(c.mu);
  out.reserve(c.byRule.size());
  for (const auto& [rule, n] : c.byRule) out.push_back(Hit{rule, n});
  return out;
}

std::string FormatCounts() {
  std::string out;
  for (const Hit& h : Counts()) {
    if (!out.empty()) out += ' ';
    out += h.Rule;
    out += '=';
    out += std::to_string(h.N);
  }
  return out;
}

bool SkipRepeatLock(const core::Error* err) { return RuleOf(err) == "publish_review"; }
bool SkipRepeatLock(const core::Error& err) { return SkipRepeatLock(&err); }

}  // namespace tevako::kernel::policy
