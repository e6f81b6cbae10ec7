// Small text operations shared by the files of this package: trimming a set
// of characters, splitting, joining and replacing. All work on UTF-8 and
// treat a character set as code points, so "，" or "。" can be trimmed like
// "," or ".".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace tevako::kernel::text {

// `s` without the characters of `set` at either end (left/right: one end).
std::string_view trimSet(std::string_view s, std::u32string_view set);
std::string_view trimSetLeft(std::string_view s, std::u32string_view set);
std::string_view trimSetRight(std::string_view s, std::u32string_view set);
// Trimmed of the Unicode white-space set (core::text::trim), as a string.
std::string trimmed(std::string_view s);
// Nothing but white space (or nothing at all).
using core::text::blank;

// Every occurrence of `from` (non-empty) replaced by `to`, left to right.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);
// The pieces between occurrences of `sep` (non-empty); "" gives one piece "".
std::vector<std::string> split(std::string_view s, std::string_view sep);
// The pieces between any of the characters of `seps`; "" gives one piece "".
std::vector<std::string> splitAny(std::string_view s, std::u32string_view seps);
// The words of `s` between runs of white space (core::text::isSpace); none
// for a blank text.
std::vector<std::string> fields(std::string_view s);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

bool contains(std::string_view s, std::string_view part);

// True when the text holds a character other than "." and "。" (a line of
// only full stops says nothing).
inline bool holdsWords(std::string_view s) { return !trimSet(s, U".。").empty(); }

// The user's text as the word tests read it: reference markers made plain
// (llm::PlainRefs), then trimmed.
std::string reduced(std::string_view text);

// The code points of `s` (an invalid byte decodes as U+FFFD) and back.
std::u32string toChars(std::string_view s);
std::string toUtf8(std::u32string_view chars);
// An ASCII letter or digit.
inline bool asciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace tevako::kernel::text
