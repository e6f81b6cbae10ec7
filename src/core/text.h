// Text helpers. Every limit counts characters (code points), never bytes.
//
// Invalid UTF-8 is handled one byte at a time everywhere here: a byte that
// does not start a well-formed sequence (Unicode's table of well-formed byte
// sequences: no overlong forms, no surrogates, nothing above U+10FFFF) is one
// character of its own. `count`, `decode`, `repairUtf8` and `quote` agree on
// this, so "\xe4\xbd" counts as two and repairs to two U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tevako::core::text {

// Number of code points; each invalid byte counts as one.
size_t count(std::string_view s);
// `s` when it has at most `n` characters; otherwise its first `n` characters
// followed by "…". (n = 0 gives "…" for non-empty text.) Never splits a
// well-formed sequence; invalid bytes are kept as they are.
std::string cut(std::string_view s, size_t n);
// The first `n` characters, without a mark (all of `s` when it is shorter).
std::string prefix(std::string_view s, size_t n);
// Valid UTF-8: each invalid byte replaced by U+FFFD (one per byte, as
// `decode` reads it); valid text comes back unchanged.
std::string repairUtf8(std::string_view s);
bool validUtf8(std::string_view s);
// Trims the Unicode white-space set (U+0009–U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) from both
// ends (trimLeft/trimRight: one end). U+FEFF is not white space.
std::string_view trim(std::string_view s);
std::string_view trimLeft(std::string_view s);
std::string_view trimRight(std::string_view s);
// Empty, or nothing but that white space.
inline bool blank(std::string_view s) { return trim(s).empty(); }
bool isSpace(char32_t c);
// Unicode lower-casing (ICU, root locale, full mappings). Invalid bytes come
// back as U+FFFD.
std::string lower(std::string_view s);
// ASCII-only lower-casing, for machine words.
std::string lowerAscii(std::string_view s);
// Unicode simple case folding, for case-insensitive comparison: "K" (Kelvin
// sign), "K" and "k" are equal; "ß" and "ss" are not. An invalid byte equals
// only the same byte.
bool equalFold(std::string_view a, std::string_view b);
// True for a code point of the Han script.
bool isHan(char32_t c);
bool containsHan(std::string_view s);
// ICU general categories.
bool isLetter(char32_t c);  // any L* category
bool isNumber(char32_t c);  // any N* category
bool isPunct(char32_t c);   // any P* category
// Decodes the code point at `pos` (advancing it); an invalid byte gives
// U+FFFD and advances by one. Precondition: pos < s.size().
char32_t decode(std::string_view s, size_t& pos);
// The length of the well-formed sequence at `pos` (setting `c`), or 0 when
// the byte there does not start one (overlong forms, surrogates and values
// above U+10FFFF are not well-formed). Precondition: pos < s.size().
size_t sequenceAt(std::string_view s, size_t pos, char32_t& c);
// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF is
// written as U+FFFD.
void append(std::string& out, char32_t c);
// Double-quoted with escapes for '"', '\\' and non-printable characters
// (\a \b \f \n \r \t \v, \xNN for other bytes < 0x20 and 0x7f and invalid
// bytes, \uNNNN / \UNNNNNNNN for non-printable code points); printable
// Unicode stays as is. Hex digits are lower case. Printable means a letter,
// mark, number, punctuation or symbol, or U+0020; other white space (U+00A0,
// U+3000, …), format characters (U+200B, U+FEFF), private-use and unassigned
// code points are escaped. quote("a\nb") == "\"a\\nb\"".
std::string quote(std::string_view s);

}  // namespace tevako::core::text
