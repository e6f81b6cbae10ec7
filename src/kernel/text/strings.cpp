/*
 * Trims, splits, joins, replaces and converts UTF-8 text. The functions that take a character set,
 * and fields, step through the text with core::text::decode, which moves a byte offset past one
 * character, and cut only at offsets reached that way. replaceAll, split and contains search for
 * byte sequences instead. The trimSet functions return views into the caller's buffer, which must
 * outlive them.
 */
#include "kernel/text/strings.h"

#include "core/text.h"
#include "kernel/llm/refs.h"

namespace tevako::kernel::text {
namespace {

bool inSet(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

}  // namespace

std::string_view trimSetLeft(std::string_view s, std::u32string_view set) {
  size_t pos = 0;
  while (pos < s.size()) {
    // Decoding moves a copy of pos, so the first character outside the set is still ahead of pos
    // and stays in the result.
    size_t next = pos;
    char32_t c = core::text::decode(s, next);
    if (!inSet(c, set)) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trimSetRight(std::string_view s, std::u32string_view set) {
  // Decoding forwards keeps invalid bytes as single characters, the same
  // way the left trim and core::text read them.
  size_t pos = 0, keep = 0;
  while (pos < s.size()) {
    char32_t c = core::text::decode(s, pos);
    // keep is the offset just past the last character outside the set. For "a.b.." and "." it ends
    // at 3; a text made only of set characters leaves it 0 and gives an empty view.
    if (!inSet(c, set)) keep = pos;
  }
  return s.substr(0, keep);
}

std::string_view trimSet(std::string_view s, std::u32string_view set) {
  return trimSetRight(trimSetLeft(s, set), set);
}

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (true) {
    // The search resumes after the match, so inserted text is not searched again: "aaa" with "aa"
    // replaced by "b" gives "ba". An empty `from` would match at pos forever.
    size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(sep, pos);
    if (hit == std::string_view::npos) break;
    out.emplace_back(s.substr(pos, hit - pos));
    pos = hit + sep.size();
  }
  // The tail is added even when empty: "a,b," gives "a", "b" and "".
  out.emplace_back(s.substr(pos));
  return out;
}

std::vector<std::string> splitAny(std::string_view s, std::u32string_view seps) {
  std::vector<std::string> out;
  size_t start = 0, pos = 0;
  while (pos < s.size()) {
    size_t at = pos;
    char32_t c = core::text::decode(s, pos);
    if (inSet(c, seps)) {
      out.emplace_back(s.substr(start, at - start));
      start = pos;
    }
  }
  out.emplace_back(s.substr(start));
  return out;
}

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  // npos in start means no word is open, so a run of white space adds no empty pieces.
  size_t pos = 0, start = std::string_view::npos;
  while (pos < s.size()) {
    size_t at = pos;
    char32_t c = core::text::decode(s, pos);
    if (core::text::isSpace(c)) {
      if (start != std::string_view::npos) out.emplace_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string reduced(std::string_view text) { return std::string(core::text::trim(llm::PlainRefs(text))); }

std::u32string toChars(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is room enough.
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) out += core::text::decode(s, pos);
  return out;
}

std::string toUtf8(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) core::text::append(out, c);
  return out;
}

}  // namespace tevako::kernel::text
