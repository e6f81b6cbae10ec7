// ASCII case helpers: tag names, attribute keys and the words the page
// model looks for are ASCII.
#pragma once

#include <string_view>

namespace tevako::htmldom::internal {

inline char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

inline bool equalAsciiFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// Whether `text` holds `word` (lower-case ASCII), ASCII case-insensitively.
inline bool containsFolded(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (lowerAscii(text[i]) != word[0]) continue;
    size_t k = 1;
    while (k < word.size() && lowerAscii(text[i + k]) == word[k]) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

}  // namespace tevako::htmldom::internal
