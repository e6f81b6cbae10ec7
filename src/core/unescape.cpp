#include "core/unescape.h"

#include <cstdint>

#include "core/internal/html_entities.h"
#include "core/text.h"

namespace tevako::core::text {

namespace {

// HTML5's replacements for the C1 range of numeric references.
constexpr char32_t kC1[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The longest HTML5 name that is also valid without its ";" ("AElig" …).
constexpr size_t kLongestLegacyName = 6;
// No HTML5 name is longer than this.
constexpr size_t kLongestName = 32;

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the reference at s[i] == '&'; returns the bytes consumed (0 when
// it is no reference) and appends the characters to `out`.
size_t decodeReference(std::string_view s, size_t i, std::string& out) {
  size_t j = i + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    size_t start = j;
    uint32_t value = 0;
    bool overflow = false;
    for (; j < s.size(); ++j) {
      int d = hex ? hexValue(s[j]) : (s[j] >= '0' && s[j] <= '9' ? s[j] - '0' : -1);
      if (d < 0) break;
      if (value > 0x10FFFF) {
        overflow = true;
      } else {
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      }
    }
    if (j == start) return 0;
    if (j < s.size() && s[j] == ';') ++j;
    char32_t c = static_cast<char32_t>(value);
    if (overflow || value > 0x10FFFF || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) {
      c = 0xFFFD;
    } else if (value >= 0x80 && value <= 0x9F) {
      c = kC1[value - 0x80];
    }
    append(out, c);
    return j - i;
  }
  size_t k = j;
  while (k < s.size() && k - j < kLongestName && isAlnum(s[k])) ++k;
  if (k == j) return 0;
  if (k < s.size() && s[k] == ';') {
    if (const char* v = internal::htmlEntity(s.substr(j, k + 1 - j))) {
      out.append(v);
      return k + 1 - i;
    }
  }
  // Legacy names stand without ";" and may run straight into more letters
  // ("&ampx" is "&" + "x"): take the longest one that fits.
  size_t n = k - j;
  if (n > kLongestLegacyName) n = kLongestLegacyName;
  for (; n >= 2; --n) {
    if (const char* v = internal::htmlEntity(s.substr(j, n))) {
      out.append(v);
      return n + 1;
    }
  }
  return 0;
}

}  // namespace

std::string htmlUnescape(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      size_t used = decodeReference(s, i, out);
      if (used > 0) {
        i += used;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

std::optional<std::string> urlUnescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]);
      int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace tevako::core::text
