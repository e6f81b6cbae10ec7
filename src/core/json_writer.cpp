// Writing JSON text: the one escaping and number form of the program, the
// writers of nlohmann values and of Value, and the streaming Writer.
#include <charconv>
#include <cmath>
#include <string_view>

#include "core/json.h"
#include "core/text.h"

namespace tevako::core::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The JSON form of a string. Besides what JSON requires, the characters
// that matter when JSON is embedded in HTML or JavaScript (< > & U+2028
// U+2029) are escaped, and every byte that is not part of well-formed UTF-8
// becomes \ufffd, so the output is always valid UTF-8.
void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  // Plain bytes are copied in runs: run marks where the pending ones start, and each escape first
  // flushes them, then moves run past the bytes it replaced.
  auto flush = [&](size_t end) { out.append(s.data() + run, end - run); };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t cp;
      size_t n = text::sequenceAt(s, i, cp);
      if (n == 0) {
        flush(i);
        out += "\\ufffd";
        run = ++i;
      } else if (cp == 0x2028 || cp == 0x2029) {
        flush(i);
        out += cp == 0x2028 ? "\\u2028" : "\\u2029";
        run = i += n;
      } else {
        i += n;
      }
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    run = ++i;
  }
  flush(i);
  out += '"';
}

template <class Int>
void appendInt(std::string& out, Int v) {
  // The longest 64-bit integers take 20 characters, sign included, so to_chars has room and its
  // error code needs no test.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void appendNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {  // -0 as well: JSON readers would not tell them apart anyway
    out += '0';
    return;
  }
  // The shortest digits that read back as d, from the scientific form
  // "[-]D[.DDD]e±XX"; the layout is then chosen as JavaScript chooses it.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  char digits[24];
  size_t n = 0;
  // Without the point, the digits stand for D.DDD times ten to the power exp: 12.5 arrives as
  // 1.25e+01 and leaves digits "125", n 3 and exp 1.
  for (char c : mant)
    if (c != '.') digits[n++] = c;
  std::string_view expText = s.substr(e + 1);
  bool expNeg = expText.front() == '-';
  int exp = 0;
  // from_chars accepts no leading '+', so the sign character is stepped over and applied by hand.
  std::from_chars(expText.data() + 1, expText.data() + expText.size(), exp);
  if (expNeg) exp = -exp;

  if (exp >= -6 && exp <= 20) {  // 1e-6 <= |d| < 1e21
    int ni = static_cast<int>(n);
    // No fraction: the digits all lie before the point, and zeros fill up to the units. 1500 is
    // 1.5e+03, so exp 3 and ni 2 add two zeros to "15".
    if (exp >= ni - 1) {
      out.append(digits, n);
      out.append(static_cast<size_t>(exp - (ni - 1)), '0');
    } else if (exp >= 0) {
      // The point falls inside the digits, after exp + 1 of them: "125" with exp 1 is split into
      // 12 and 5.
      out.append(digits, static_cast<size_t>(exp) + 1);
      out += '.';
      out.append(digits + exp + 1, n - static_cast<size_t>(exp) - 1);
    } else {
      out += "0.";
      // 0.00015 is 1.5e-04: -exp - 1 gives three zeros after the point, then "15".
      out.append(static_cast<size_t>(-exp - 1), '0');
      out.append(digits, n);
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits + 1, n - 1);
  }
  out += 'e';
  out += exp < 0 ? '-' : '+';
  // Written afresh rather than copied, because to_chars pads the exponent to two digits: 1e-07 has
  // to come out as 1e-7.
  appendInt(out, exp < 0 ? -exp : exp);
}

void newline(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(indent * depth), ' ');
}

// Writes a nlohmann value; `indent` 0 is the compact form.
template <class J>
void writeJson(std::string& out, const J& j, int indent, int depth) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += j.template get_ref<const typename J::boolean_t&>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      appendInt(out, j.template get_ref<const typename J::number_integer_t&>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      appendInt(out, j.template get_ref<const typename J::number_unsigned_t&>());
      return;
    case nlohmann::json::value_t::number_float:
      appendNumber(out, j.template get_ref<const typename J::number_float_t&>());
      return;
    case nlohmann::json::value_t::string:
      appendQuoted(out, j.template get_ref<const typename J::string_t&>());
      return;
    case nlohmann::json::value_t::binary: {
      // JSON has no binary type, so the bytes become an array of numbers from 0 to 255, on one
      // line even when indenting.
      const auto& bytes = j.get_binary();
      out += '[';
      for (size_t k = 0; k < bytes.size(); ++k) {
        if (k) out += ',';
        appendInt(out, static_cast<unsigned>(bytes[k]));
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : j) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(out, indent, depth + 1);
        writeJson(out, e, indent, depth + 1);
      }
      if (indent && !first) newline(out, indent, depth);
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(out, indent, depth + 1);
        appendQuoted(out, it.key());
        out += indent ? ": " : ":";
        writeJson(out, it.value(), indent, depth + 1);
      }
      if (indent && !first) newline(out, indent, depth);
      out += '}';
      return;
    }
  }
}

void writeValue(std::string& out, const Value& v, int indent, int depth) {
  if (v.isNull()) {
    out += "null";
  } else if (v.isBool()) {
    out += v.asBool() ? "true" : "false";
  } else if (v.isNumber()) {
    // The stored text is written unchanged, which keeps spellings such as 1.50 and digits beyond a
    // double's precision. It is checked first, since one malformed literal would make the whole
    // output invalid JSON; such a literal becomes null.
    const std::string& lit = v.asNumber().literal;
    out += isNumberLiteral(lit) ? std::string_view(lit) : std::string_view("null");
  } else if (v.isString()) {
    appendQuoted(out, v.asString());
  } else if (v.isArray()) {
    out += '[';
    bool first = true;
    for (const Value& e : v.asArray()) {
      if (!first) out += ',';
      first = false;
      if (indent) newline(out, indent, depth + 1);
      writeValue(out, e, indent, depth + 1);
    }
    if (indent && !first) newline(out, indent, depth);
    out += ']';
  } else {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v.asObject()) {
      if (!first) out += ',';
      first = false;
      if (indent) newline(out, indent, depth + 1);
      appendQuoted(out, k);
      out += indent ? ": " : ":";
      writeValue(out, e, indent, depth + 1);
    }
    if (indent && !first) newline(out, indent, depth);
    out += '}';
  }
}

}  // namespace

// Walks the JSON number grammar with one cursor i: optional minus, integer part, optional
// fraction, optional exponent. Each part advances i, and the text passes only if nothing is left
// over, so "01" fails with the cursor at 1.
bool isNumberLiteral(std::string_view s) {
  size_t i = 0;
  auto digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  auto digits = [&] {
    size_t start = i;
    while (digit(i)) ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (!digit(i)) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    digits();
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    // At least one digit has to follow the point, so "1." is refused; the exponent below refuses
    // "1e" and "1e+" the same way.
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

std::string write(const Json& j) {
  std::string out;
  writeJson(out, j, 0, 0);
  return out;
}

std::string write(const OrderedJson& j) {
  std::string out;
  writeJson(out, j, 0, 0);
  return out;
}

std::string write(const Value& v) {
  std::string out;
  writeValue(out, v, 0, 0);
  return out;
}

std::string writeIndented(const Json& j) {
  std::string out;
  writeJson(out, j, 2, 0);
  return out;
}

std::string writeIndented(const OrderedJson& j) {
  std::string out;
  writeJson(out, j, 2, 0);
  return out;
}

std::string writeIndented(const Value& v) {
  std::string out;
  writeValue(out, v, 2, 0);
  return out;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendQuoted(out, s);
  return out;
}

std::string formatNumber(double d) {
  std::string out;
  appendNumber(out, d);
  return out;
}

// Rewrites the tree in place, recursing through arrays and objects. Integers beyond 2^53 in size
// may be rounded, as a double cannot hold them all.
void numbersAsDouble(Json& j) {
  // is_number_integer() also holds for unsigned values: ask for those first.
  if (j.is_number_unsigned()) {
    j = static_cast<double>(j.get<uint64_t>());
  } else if (j.is_number_integer()) {
    j = static_cast<double>(j.get<int64_t>());
  } else if (j.is_structured()) {
    for (Json& e : j) numbersAsDouble(e);
  }
}

// ---- Writer ----

Writer::Writer(bool indent) : indent_(indent) {}

// Called by every method that appends a key or value, before it writes. first_ holds one flag per
// open container, true until that container gets its first item; afterKey_ marks a value that
// completes a pair. After {"a":1 a second key finds the flag false and gets a comma, while its
// value gets none.
void Writer::beforeValue() {
  if (afterKey_) {  // the key already placed the separator
    afterKey_ = false;
    return;
  }
  // At the top level nothing is separated, so two values in a row would run together.
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  if (indent_) newline(out_, 2, static_cast<int>(first_.size()));
}

Writer& Writer::beginObject() {
  beforeValue();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

Writer& Writer::endObject() {
  // first_ must not be empty here: back() and pop_back() on an empty vector are undefined, so each
  // end call needs an open begin.
  bool empty = first_.back();
  first_.pop_back();
  if (indent_ && !empty) newline(out_, 2, static_cast<int>(first_.size()));
  out_ += '}';
  return *this;
}

Writer& Writer::beginArray() {
  beforeValue();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

Writer& Writer::endArray() {
  bool empty = first_.back();
  first_.pop_back();
  if (indent_ && !empty) newline(out_, 2, static_cast<int>(first_.size()));
  out_ += ']';
  return *this;
}

Writer& Writer::key(std::string_view k) {
  beforeValue();
  appendQuoted(out_, k);
  out_ += indent_ ? ": " : ":";
  // Set after beforeValue has run for the key, so that the following value, even a container,
  // skips the comma and line break.
  afterKey_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  beforeValue();
  appendQuoted(out_, s);
  return *this;
}

Writer& Writer::number(double d) {
  beforeValue();
  appendNumber(out_, d);
  return *this;
}

Writer& Writer::number(int64_t i) {
  beforeValue();
  appendInt(out_, i);
  return *this;
}

Writer& Writer::boolean(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

// The text is neither checked nor escaped, so the caller must pass exactly one complete JSON
// value.
Writer& Writer::raw(std::string_view json) {
  beforeValue();
  out_ += json;
  return *this;
}

std::string Writer::take() {
  // A moved-from string has unspecified content, so it is cleared; with the other state reset, the
  // Writer can start a new document with the same indentation. Containers still open are not
  // closed.
  std::string out = std::move(out_);
  out_.clear();
  first_.clear();
  afterKey_ = false;
  return out;
}

}  // namespace tevako::core::json
