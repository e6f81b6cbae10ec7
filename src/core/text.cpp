#include "core/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

namespace tevako::core::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One step of decoding: the code point and the number of bytes it took, or
// len 1 and !valid for a byte that does not start a well-formed sequence.
struct Step {
  char32_t c;
  size_t len;
  bool valid;
};

bool cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Follows Unicode's table of well-formed UTF-8 byte sequences; the narrower
// ranges for the second byte after E0, ED, F0 and F4 are what rule out
// overlong forms, surrogates and values above U+10FFFF.
Step step(std::string_view s, size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  size_t avail = s.size() - pos;
  unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  const Step bad{kReplacement, 1, false};
  if (b0 < 0xC2 || b0 > 0xF4) return bad;
  if (b0 < 0xE0) {
    if (avail < 2 || !cont(p[1])) return bad;
    return {static_cast<char32_t>((b0 & 0x1F) << 6 | (p[1] & 0x3F)), 2, true};
  }
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  if (avail < 2 || p[1] < lo || p[1] > hi) return bad;
  if (b0 < 0xF0) {
    if (avail < 3 || !cont(p[2])) return bad;
    return {static_cast<char32_t>((b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3, true};
  }
  if (avail < 4 || !cont(p[2]) || !cont(p[3])) return bad;
  return {static_cast<char32_t>((b0 & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F)),
          4, true};
}

// Byte length of the first `n` characters of `s`.
size_t prefixLength(std::string_view s, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < s.size(); ++i) pos += step(s, pos).len;
  return pos;
}

void appendHex(std::string& out, char kind, uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// Letters, marks, numbers, punctuation, symbols and the ASCII space: what a
// reader of a message can see and tell apart. Other spaces are escaped so
// that, say, a U+3000 inside a quoted name is not mistaken for " ".
bool printable(char32_t c) {
  if (c == U' ') return true;
  constexpr uint32_t kVisible = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & kVisible) != 0;
}

}  // namespace

char32_t decode(std::string_view s, size_t& pos) {
  if (pos >= s.size()) return kReplacement;
  Step st = step(s, pos);
  pos += st.len;
  return st.c;
}

size_t sequenceAt(std::string_view s, size_t pos, char32_t& c) {
  Step st = step(s, pos);
  if (!st.valid) return 0;
  c = st.c;
  return st.len;
}

void append(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

size_t count(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size(); pos += step(s, pos).len) ++n;
  return n;
}

std::string prefix(std::string_view s, size_t n) { return std::string(s.substr(0, prefixLength(s, n))); }

std::string cut(std::string_view s, size_t n) {
  size_t len = prefixLength(s, n);
  if (len == s.size()) return std::string(s);
  std::string out(s.substr(0, len));
  out += "…";
  return out;
}

bool validUtf8(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    Step st = step(s, pos);
    if (!st.valid) return false;
    pos += st.len;
  }
  return true;
}

std::string repairUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    Step st = step(s, pos);
    if (st.valid) {
      out.append(s.substr(pos, st.len));
    } else {
      append(out, kReplacement);
    }
    pos += st.len;
  }
  return out;
}

bool isSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimLeft(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    Step st = step(s, pos);
    if (!st.valid || !isSpace(st.c)) break;
    pos += st.len;
  }
  return s.substr(pos);
}

// Walks backward, so trimming a long text costs only its end. The character
// that ends at `end` is the well-formed sequence of 1 to 4 bytes that ends
// there, else the last byte alone (an invalid byte): a forward read lands on
// the same boundary, since a lead byte is never a continuation byte and an
// invalid byte is always read alone.
std::string_view trimRight(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = end;
    char32_t c = 0;
    for (size_t back = 1; back <= 4 && back <= end; ++back) {
      Step st = step(s, end - back);
      if (st.valid && st.len == back) {
        start = end - back;
        c = st.c;
        break;
      }
    }
    if (start == end || !isSpace(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trimRight(trimLeft(s)); }

std::string lower(std::string_view s) {
  // ICU would replace invalid bytes by its own rule; repairing first keeps
  // one rule for the whole program.
  std::string valid = repairUtf8(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(valid);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    Step x = step(a, i), y = step(b, j);
    if (!x.valid || !y.valid) {
      if (x.valid != y.valid || a[i] != b[j]) return false;
    } else if (x.c != y.c && u_foldCase(static_cast<UChar32>(x.c), U_FOLD_CASE_DEFAULT) !=
                                 u_foldCase(static_cast<UChar32>(y.c), U_FOLD_CASE_DEFAULT)) {
      return false;
    }
    i += x.len;
    j += y.len;
  }
  return i == a.size() && j == b.size();
}

bool isHan(char32_t c) {
  UErrorCode err = U_ZERO_ERROR;
  UScriptCode sc = uscript_getScript(static_cast<UChar32>(c), &err);
  return U_SUCCESS(err) && sc == USCRIPT_HAN;
}

bool containsHan(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    Step st = step(s, pos);
    if (st.valid && isHan(st.c)) return true;
    pos += st.len;
  }
  return false;
}

bool isLetter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }
bool isNumber(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }
bool isPunct(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0; }

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t pos = 0; pos < s.size();) {
    Step st = step(s, pos);
    if (!st.valid) {
      appendHex(out, 'x', static_cast<unsigned char>(s[pos]), 2);
      pos += st.len;
      continue;
    }
    char32_t c = st.c;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          appendHex(out, 'x', c, 2);
        } else if (printable(c)) {
          out.append(s.substr(pos, st.len));
        } else if (c < 0x10000) {
          appendHex(out, 'u', c, 4);
        } else {
          appendHex(out, 'U', c, 8);
        }
    }
    pos += st.len;
  }
  out += '"';
  return out;
}

}  // namespace tevako::core::text
