// Text helpers. Every limit counts characters (code points), never bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tevako::core::text {

// Number of code points; each invalid byte counts as one.
size_t count(std::string_view s);
// `s` when it has at most `n` characters; otherwise its first `n` characters
// followed by "…". (n = 0 gives "…" for non-empty text.)
std::string cut(std::string_view s, size_t n);
// The first `n` characters, without a mark.
std::string prefix(std::string_view s, size_t n);
// Valid UTF-8: every invalid sequence replaced by U+FFFD.
std::string repairUtf8(std::string_view s);
bool validUtf8(std::string_view s);
// Trims the Unicode white-space set (U+0009–U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) from both
// ends (trimLeft/trimRight: one end). U+FEFF is not white space.
std::string_view trim(std::string_view s);
std::string_view trimLeft(std::string_view s);
std::string_view trimRight(std::string_view s);
bool isSpace(char32_t c);
// Unicode lower-casing (ICU, root locale).
std::string lower(std::string_view s);
// ASCII-only lower-casing, for machine words.
std::string lowerAscii(std::string_view s);
// Unicode simple case folding, for case-insensitive comparison.
bool equalFold(std::string_view a, std::string_view b);
// True for a code point of the Han script.
bool isHan(char32_t c);
bool containsHan(std::string_view s);
// ICU general categories.
bool isLetter(char32_t c);
bool isNumber(char32_t c);  // any N* category
bool isPunct(char32_t c);
// Decodes the code point at `pos` (advancing it); an invalid byte gives
// U+FFFD and advances by one.
char32_t decode(std::string_view s, size_t& pos);
void append(std::string& out, char32_t c);
// Double-quoted with escapes for '"', '\\' and non-printable characters
// (\a \b \f \n \r \t \v, \xNN for other bytes < 0x20 and 0x7f and invalid
// bytes, \uNNNN / \UNNNNNNNN for non-printable code points); printable
// Unicode stays as is.
std::string quote(std::string_view s);
// The named character references of HTML5 (without the leading "&", with
// the trailing ";" where the name has one, e.g. "amp;" and "amp"); null when
// `name` is not one. The result is UTF-8.
const char* htmlEntity(std::string_view name);

}  // namespace tevako::core::text
