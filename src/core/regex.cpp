#include "core/regex.h"

#include <cstdio>
#include <cstdlib>

#include "core/text.h"

namespace tevako::core {
namespace {

// RE2 would log its own complaint; Pattern prints one line with the pattern.
RE2::Options quiet(RE2::Options options) {
  options.set_log_errors(false);
  return options;
}

[[noreturn]] void die(std::string_view what, std::string_view pattern, const std::string& error) {
  std::string line = "tevako: ";
  line += what;
  line += ' ';
  line += text::quote(pattern);
  line += ": ";
  line += error;
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  std::abort();
}

// RE2 reads an empty view with a null pointer as "no text", which makes
// every group look as if it took no part; give it a real empty string.
re2::StringPiece piece(std::string_view s) {
  static constexpr char kEmpty[] = "";
  return s.data() ? re2::StringPiece(s.data(), s.size()) : re2::StringPiece(kEmpty, 0);
}

// Calls `fn(match)` for every successive non-overlapping match, the way
// findAll describes: after an empty match the search moves on by one
// character (one byte in Latin-1 mode), and an empty match that touches the
// end of the previous match is not reported.
template <class Fn>
void eachMatch(const RE2& re, std::string_view s, Fn&& fn) {
  re2::StringPiece text = piece(s);
  int groups = 1 + re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> sub(static_cast<size_t>(groups));
  Match m(static_cast<size_t>(groups));
  bool utf8 = re.options().encoding() == RE2::Options::EncodingUTF8;
  size_t pos = 0;
  std::optional<size_t> prevEnd;
  while (pos <= s.size()) {
    if (!re.Match(text, pos, s.size(), RE2::UNANCHORED, sub.data(), groups)) break;
    size_t begin = static_cast<size_t>(sub[0].data() - text.data());
    size_t end = begin + sub[0].size();
    bool accept = true;
    if (end == pos) {
      // An empty match where the search began.
      if (prevEnd && begin == *prevEnd) accept = false;
      if (pos == s.size()) {
        pos = s.size() + 1;
      } else if (utf8) {
        text::decode(s, pos);
      } else {
        ++pos;
      }
    } else {
      pos = end;
    }
    prevEnd = end;
    if (accept) {
      for (size_t i = 0; i < m.size(); ++i) {
        m[i] = sub[i].data() ? std::string_view(sub[i].data(), sub[i].size()) : std::string_view();
      }
      fn(m, begin, end);
    }
  }
}

}  // namespace

Pattern::Pattern(std::string_view pattern) : Pattern(pattern, RE2::Options()) {}

Pattern::Pattern(std::string_view pattern, const RE2::Options& options) : re_(piece(pattern), quiet(options)) {
  if (!re_.ok()) die("regular expression does not compile:", pattern, re_.error());
}

bool fullMatch(const RE2& re, std::string_view s) { return RE2::FullMatch(piece(s), re); }

bool partialMatch(const RE2& re, std::string_view s) { return RE2::PartialMatch(piece(s), re); }

std::optional<Match> find(const RE2& re, std::string_view s) {
  std::optional<Match> found;
  re2::StringPiece text = piece(s);
  int groups = 1 + re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> sub(static_cast<size_t>(groups));
  if (!re.Match(text, 0, text.size(), RE2::UNANCHORED, sub.data(), groups)) return found;
  found.emplace();
  found->reserve(sub.size());
  for (const auto& p : sub) found->push_back(p.data() ? std::string_view(p.data(), p.size()) : std::string_view());
  return found;
}

std::vector<Match> findAll(const RE2& re, std::string_view s) {
  std::vector<Match> all;
  eachMatch(re, s, [&](const Match& m, size_t, size_t) { all.push_back(m); });
  return all;
}

std::string replaceAll(const RE2& re, std::string_view s, const std::function<std::string(const Match&)>& fn) {
  std::string out;
  size_t copied = 0;
  eachMatch(re, s, [&](const Match& m, size_t begin, size_t end) {
    out.append(s.substr(copied, begin - copied));
    out += fn(m);
    copied = end;
  });
  out.append(s.substr(copied));
  return out;
}

std::string replaceAll(const RE2& re, std::string_view s, std::string_view rewrite) {
  std::string error;
  if (!re.CheckRewriteString(piece(rewrite), &error)) die("rewrite does not suit its pattern:", rewrite, error);
  int groups = 1 + re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> vec(static_cast<size_t>(groups));
  return replaceAll(re, s, [&](const Match& m) {
    for (size_t i = 0; i < m.size(); ++i) vec[i] = m[i].data() ? piece(m[i]) : re2::StringPiece();
    std::string out;
    re.Rewrite(&out, piece(rewrite), vec.data(), groups);
    return out;
  });
}

}  // namespace tevako::core
