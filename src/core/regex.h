// Small helpers around RE2, the one regular-expression engine of the program.
//
// Patterns are program text, so a pattern that does not compile is a fault of
// the program, found at start-up: declare each pattern once, at namespace
// scope or as a function-local static, as a Pattern:
//
//   const core::Pattern kImgTag{R"((?i)<img\b[^>]*>)"};
//   if (core::partialMatch(kImgTag, html)) …
//
// The helpers take `const RE2&`, so a Pattern or a plain RE2 both work. Every
// string_view they return points into the text that was searched, which must
// outlive the result.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

namespace tevako::core {

// A compiled regular expression. Constructing one from a pattern that RE2
// rejects writes the pattern (quoted) and RE2's error to standard error and
// aborts the process. Neither copyable nor movable; safe to use from many
// threads at once.
class Pattern {
 public:
  explicit Pattern(std::string_view pattern);
  Pattern(std::string_view pattern, const RE2::Options& options);
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  const RE2& re() const { return re_; }
  operator const RE2&() const { return re_; }  // NOLINT: used where an RE2 is expected

 private:
  RE2 re_;
};

// One match: [0] is the whole match, [i] group i. A group that took no part
// in the match is an empty view whose data() is null (an empty group that
// did take part has a non-null data()).
using Match = std::vector<std::string_view>;

// True when the whole of `s` matches.
bool fullMatch(const RE2& re, std::string_view s);
// True when some part of `s` matches.
bool partialMatch(const RE2& re, std::string_view s);
// The leftmost match with its groups; nullopt when there is none.
std::optional<Match> find(const RE2& re, std::string_view s);
// Every successive non-overlapping match, left to right, with its groups. An
// empty match right after the previous match is skipped, and after an empty
// match the search goes on one character later (so "a*" in "baaac" gives
// "", "aaa", "").
std::vector<Match> findAll(const RE2& re, std::string_view s);
// `s` with every match (as findAll finds them) replaced by `rewrite`, in
// which \0 is the whole match, \1…\9 a group and \\ a backslash (a group that
// took no part gives ""). A rewrite that `re` cannot fill (a bad escape, a
// group the pattern lacks) is a fault of the program: it aborts like a bad
// pattern. Build rewrites from outside text with the function form instead.
std::string replaceAll(const RE2& re, std::string_view s, std::string_view rewrite);
// `s` with every match replaced by what `fn` returns for it.
std::string replaceAll(const RE2& re, std::string_view s, const std::function<std::string(const Match&)>& fn);

}  // namespace tevako::core
