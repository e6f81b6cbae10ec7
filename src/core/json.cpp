/*
 * Parses JSON text into trees, writes trees back as text, and copies members of a parsed object
 * into typed variables. Text is first scanned for nesting depth, then goes either to nlohmann's
 * own tree builder or, as SAX events, to a builder that keeps member order and the digits of
 * numbers as written. The recursive writers and the streaming Writer share one string escaper, so
 * quoting agrees between them. Parse failures, nlohmann's exceptions included, come back as Error
 * values. Writer calls must nest properly, and an ObjectReader needs its tree to stay alive.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>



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
  // Bytes that need no escape pile up between `run` and `i` and are copied in one append. Each
  // escape flushes that stretch first, then moves `run` past the bytes it replaced.
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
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
    // 0x7F passes unescaped, as JSON allows it.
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
  // Copies the tail after the last escape, or the whole string when there was none.
  flush(i);
  out += '"';
}

template <class Int>
void appendInt(std::string& out, Int v) {
  // The longest 64-bit values take 20 characters, sign included. to_chars adds no terminating NUL,
  // so the end comes from r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void appendNumber(std::string& out, double d) {
  // JSON has no form for NaN or infinity.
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
  // A double needs at most 17 significant digits, so sign, point and exponent fit easily in 40
  // bytes.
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
  // Dropping the point leaves the bare digits, with the point implied after the first. 1234.5 is
  // printed as "1.2345e+03", which gives digits "12345", n 5 and exp 3.
  for (char c : mant)
    if (c != '.') digits[n++] = c;
  std::string_view expText = s.substr(e + 1);
  bool expNeg = expText.front() == '-';
  int exp = 0;
  // from_chars rejects a leading '+', so the sign is read by hand and skipped; leading zeros as in
  // "03" do no harm.
  std::from_chars(expText.data() + 1, expText.data() + expText.size(), exp);
  if (expNeg) exp = -exp;

  if (exp >= -6 && exp <= 20) {  // 1e-6 <= |d| < 1e21
    int ni = static_cast<int>(n);
    // Whole number: every digit stands before the point and zeros fill the rest. For 1500, digits
    // "15" and exp 3 give two zeros.
    if (exp >= ni - 1) {
      out.append(digits, n);
      out.append(static_cast<size_t>(exp - (ni - 1)), '0');
    } else if (exp >= 0) {
      // The point falls inside the digits. For 1234.5, exp 3 puts four digits before it and leaves
      // "5" after.
      out.append(digits, static_cast<size_t>(exp) + 1);
      out += '.';
      out.append(digits + exp + 1, n - static_cast<size_t>(exp) - 1);
    } else {
      // Below 1: 0.00015 has digits "15" and exp -4, so three zeros follow the point.
      out += "0.";
      out.append(static_cast<size_t>(-exp - 1), '0');
      out.append(digits, n);
    }
    return;
  }
  // Exponent form, with an explicit sign and no padding: "1.5e-07" becomes 1.5e-7, and 1e21
  // becomes 1e+21.
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits + 1, n - 1);
  }
  out += 'e';
  out += exp < 0 ? '-' : '+';
  appendInt(out, exp < 0 ? -exp : exp);
}

// True when `s` follows the JSON number grammar:
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumberLiteral(std::string_view s) {
  size_t i = 0;
  auto digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  // Moves `i` over a run of digits and tells whether there was at least one, which the grammar
  // demands after a point or an exponent.
  auto digits = [&] {
    size_t start = i;
    while (digit(i)) ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (!digit(i)) return false;
  // Nothing but a point or an exponent may follow a leading zero. "01" stops after the 0 and fails
  // the final length check.
  if (s[i] == '0') {
    ++i;
  } else {
    digits();
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // Leftover characters make it no number, so "1x" and "1 " are refused.
  return i == s.size();
}

void newline(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(indent * depth), ' ');
}

// Writes a nlohmann value; `indent` 0 is the compact form.
template <class J>
void writeJson(std::string& out, const J& j, int indent, int depth) {
  // Recurses once per nesting level; `depth` is the level of `j` itself and matters only for
  // indentation.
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
      // JSON has no binary type, so the bytes become an array of numbers: 01 FF is written as
      // [1,255]. The subtype is not written.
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
      // An empty container stays "[]" on one line, because `first` is still true.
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

// Same layout rules as writeJson, for the Value tree.
void writeValue(std::string& out, const Value& v, int indent, int depth) {
  if (v.isNull()) {
    out += "null";
  } else if (v.isBool()) {
    out += v.asBool() ? "true" : "false";
  } else if (v.isNumber()) {
    // A Number is just text, so it is checked before it goes out; one that breaks the grammar is
    // written as null to keep the output valid. A good literal is copied unchanged, so large
    // integers lose no digits.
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

// nlohmann's parser keeps no recursion, but our writers and Value's
// destructor do; this pass bounds the nesting before anything is built.
// For text the parser accepts, the count is exact; for other text the
// parser fails no deeper than this pass has seen.
Status checkDepth(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string. If the text ends in a
      // backslash, `i` passes the end and the loop stops.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Exactly kMaxDepth levels are accepted. The reported byte position counts from 1.
      if (++depth > kMaxDepth) {
        return Error(kErrBadJson, "JSON 格式错误：嵌套超过 " + std::to_string(kMaxDepth) +
                                      " 层（第 " + std::to_string(i + 1) + " 个字节）");
      }
    } else if (c == ']' || c == '}') {
      // A stray closing bracket can take the count below zero; the parser fails at such a bracket,
      // so nothing after it gets built.
      --depth;
    }
  }
  return okStatus();
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// rest says what went wrong, and for parse errors where ("parse error at
// line 1, column 5: …").
std::string_view detail(const nlohmann::json::exception& e) {
  // The returned view points into the text owned by `e`, so it must be used or copied while `e` is
  // alive.
  std::string_view what = e.what();
  if (!what.empty() && what.front() == '[') {
    size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return what;
}

Error syntaxError(const nlohmann::json::exception& e) {
  return Error(kErrBadJson, "JSON 格式错误：" + std::string(detail(e)));
}

// Builds a Value from nlohmann's SAX events, keeping key order and the
// literal text of non-integer numbers.
class ValueBuilder {
 public:
  using number_integer_t = int64_t;
  using number_unsigned_t = uint64_t;
  using number_float_t = double;
  using string_t = std::string;
  using binary_t = nlohmann::json::binary_t;

  // The handlers return true to let the parser go on; false makes sax_parse stop and return false.
  bool null() { return place(Value()); }
  bool boolean(bool b) { return place(Value(b)); }
  bool number_integer(int64_t i) { return place(Value::number(i)); }
  // Kept as text, so values above the int64_t maximum stay exact.
  bool number_unsigned(uint64_t u) { return place(Value(Value::Number{std::to_string(u)})); }
  // The converted double is ignored in favour of the source text: 1.10 stays "1.10" and 1e2 stays
  // "1e2".
  bool number_float(double, const std::string& literal) {
    return place(Value(Value::Number{literal}));
  }
  bool string(std::string& s) { return place(Value(std::move(s))); }
  bool binary(binary_t&) { return false; }  // not produced by the text parser
  bool start_object(size_t) {
    // The empty container is put in its parent first and filled in place through the pointer, so
    // end_object only has to pop the frame.
    Value* v = placeAndGet(Value(Value::Object{}));
    stack_.push_back(Frame{v, {}});
    return true;
  }
  bool key(std::string& k) {
    // Held until the value arrives. A nested container is placed, and so uses this key, before its
    // own keys can overwrite it.
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(size_t) {
    Value* v = placeAndGet(Value(Value::Array{}));
    stack_.push_back(Frame{v, {}});
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(size_t position, const std::string&, const nlohmann::json::exception& e) {
    // Called by sax_parse instead of throwing. The error is stored here for parseValue to pick up
    // once parsing has stopped.
    if (dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
      error_ = syntaxError(e);
    } else {
      // Only parse errors carry a line and column ("number overflow
      // parsing '1e400'" does not), so say where the reader stopped.
      error_ = Error(kErrBadJson, "JSON 格式错误：at byte " + std::to_string(position) + ": " +
                                      std::string(detail(e)));
    }
    return false;
  }

  Value& root() { return root_; }
  std::optional<Error>& error() { return error_; }

 private:
  // An open container. Pointers stay valid: only the innermost container
  // grows, and its ancestors' elements do not move while it is open.
  struct Frame {
    Value* v;
    // Key → member index, so repeated keys are found without a linear scan.
    std::unordered_map<std::string, size_t> index;
  };

  bool place(Value v) {
    placeAndGet(std::move(v));
    return true;
  }

  // Puts `v` where the parser now stands: as the root when nothing is open, at the end of an open
  // array, or under key_ in an open object. The returned pointer holds until that container grows
  // again.
  Value* placeAndGet(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& top = stack_.back();
    if (top.v->isArray()) {
      auto& a = top.v->asArray();
      a.push_back(std::move(v));
      return &a.back();
    }
    auto& o = top.v->asObject();
    // The index takes a copy of key_, so key_ can still be moved into the new member below.
    // o.size() is the position that member will get.
    auto [it, fresh] = top.index.try_emplace(key_, o.size());
    if (!fresh) {
      // A repeated key keeps its first position and takes the last value: {"a":1,"b":2,"a":3}
      // becomes a:3, b:2.
      o[it->second].second = std::move(v);
      return &o[it->second].second;
    }
    o.emplace_back(std::move(key_), std::move(v));
    return &o.back().second;
  }

  Value root_;
  std::vector<Frame> stack_;
  std::string key_;
  std::optional<Error> error_;
};

template <class J>
Result<J> parseWith(std::string_view text) {
  // Must come before the parse, so that no tree too deep for the recursive code is built.
  TEVAKO_RETURN_IF_ERROR(checkDepth(text));
  try {
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // parse_error derives from nlohmann's exception, so it has to be caught first.
    return syntaxError(e);
  } catch (const nlohmann::json::exception& e) {
    // Errors such as a number overflow carry no position; the Value parser
    // runs the same lexer and stops at the same place, and says where.
    auto v = parseValue(text);
    return v.ok() ? syntaxError(e) : v.error();
  }
}

const char* typeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "布尔值";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "整数";
    case Json::value_t::number_float: return "小数";
    case Json::value_t::string: return "字符串";
    case Json::value_t::array: return "数组";
    case Json::value_t::object: return "对象";
    default: return "其他值";
  }
}

// Names the key as the caller asked for it, which may differ in letter case from the document.
// `got` is the offending value, which for lists and maps is the element, not the container.
Error wrongType(std::string_view key, const char* want, const Json& got) {
  return Error(kErrWrongType, "JSON 值的类型不符：字段 \"" + std::string(key) + "\" 应为" + want +
                                  "，实为" + typeName(got));
}

}  // namespace

// ---- Value ----

Value Value::number(double d) {
  // A non-finite number becomes a null Value.
  if (!std::isfinite(d)) return Value();
  std::string s;
  appendNumber(s, d);
  return Value(Number{std::move(s)});
}

// Never passes through a double, so integers beyond 2^53 stay exact.
Value Value::number(int64_t i) { return Value(Number{std::to_string(i)}); }

// Linear search. Null means no such member or not an object; a member whose value is JSON null
// still gives a pointer.
const Value* Value::find(std::string_view key) const {
  if (!isObject()) return nullptr;
  for (const auto& [k, v] : asObject())
    if (k == key) return &v;
  return nullptr;
}

void Value::set(std::string key, Value v) {
  // Anything that is not an object is replaced by an empty one, and its old content is lost.
  if (!isObject()) v_ = Object{};
  for (auto& [k, old] : asObject()) {
    if (k == key) {
      // An existing member keeps its position; only a new key goes to the end, which may move
      // members and invalidate pointers from find().
      old = std::move(v);
      return;
    }
  }
  asObject().emplace_back(std::move(key), std::move(v));
}

// ---- parsing ----

Result<Value> parseValue(std::string_view text) {
  TEVAKO_RETURN_IF_ERROR(checkDepth(text));
  ValueBuilder b;
  bool ok;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &b);
  } catch (const nlohmann::json::exception& e) {
    return syntaxError(e);
  }
  if (!ok) {
    // The builder's error says where parsing stopped. The bare kind is for a handler that returned
    // false without storing one, as binary() does.
    if (b.error()) return std::move(*b.error());
    return Error(kErrBadJson);
  }
  return std::move(b.root());
}

Result<Json> parse(std::string_view text) { return parseWith<Json>(text); }
Result<OrderedJson> parseOrdered(std::string_view text) { return parseWith<OrderedJson>(text); }

// ---- writing ----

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
  // Two spaces per level and no newline at the end of the text.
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
  // Exact when nothing needs escaping: the bytes plus two quotes.
  out.reserve(s.size() + 2);
  appendQuoted(out, s);
  return out;
}

std::string formatNumber(double d) {
  std::string out;
  // A non-finite `d` gives "null".
  appendNumber(out, d);
  return out;
}

// ---- Writer ----

Writer::Writer(bool indent) : indent_(indent) {}

// Runs before every key and value to place the separator. first_ holds one flag per open
// container, true until that container gets an entry. In an array, 1 clears the flag and 2 then
// gets a comma, giving [1,2. At the top level nothing is added.
void Writer::beforeValue() {
  if (afterKey_) {  // the key already placed the separator
    afterKey_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  if (indent_) newline(out_, 2, static_cast<int>(first_.size()));
}

Writer& Writer::beginObject() {
  // Has to run before the push, because the comma belongs to the enclosing container and not to
  // the new one.
  beforeValue();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

Writer& Writer::endObject() {
  // Precondition: a container is open, since back() needs an element. The flag is popped before
  // the newline so that the bracket lines up with the line that opened it.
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
  // Tells beforeValue to add neither comma nor line break before the member's value. The key
  // itself already counted as the entry.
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

Writer& Writer::raw(std::string_view json) {
  beforeValue();
  // Copied unchecked and without re-indenting, so `json` must be one complete JSON value.
  out_ += json;
  return *this;
}

std::string Writer::take() {
  std::string out = std::move(out_);
  // A moved-from string has unspecified content, hence the clear. The Writer can then be used
  // again with the same indentation; containers still open are forgotten.
  out_.clear();
  first_.clear();
  afterKey_ = false;
  return out;
}

// ---- ObjectReader ----

Result<ObjectReader> ObjectReader::of(const Json& j) {
  // JSON null reads like an object without members: find() returns null and the reads succeed
  // without changing anything.
  if (j.is_null()) return ObjectReader(nullptr);
  if (!j.is_object()) {
    return Error(kErrWrongType,
                 std::string("JSON 值的类型不符：应为对象，实为") + typeName(j));
  }
  // Keeps a pointer and makes no copy, so `j` must outlive the reader.
  return ObjectReader(&j);
}

const Json* ObjectReader::find(std::string_view key) const {
  if (!j_) return nullptr;
  // An exact match wins over one that differs in case. With "ID" and "id" both present, asking for
  // "id" gets the latter; otherwise the first case-insensitive match in iteration order is taken.
  auto exact = j_->find(key);
  if (exact != j_->end()) return &*exact;
  for (auto it = j_->begin(); it != j_->end(); ++it)
    if (text::equalFold(it.key(), key)) return &it.value();
  return nullptr;
}

Status ObjectReader::read(std::string_view key, std::string& out) const {
  const Json* m = find(key);
  // The rule of the read() overloads: a missing or null member is a success that leaves `out` as
  // it was, so callers can preset defaults. On an error `out` is unchanged too.
  if (!m || m->is_null()) return okStatus();
  if (!m->is_string()) return wrongType(key, "字符串", *m);
  out = m->get_ref<const std::string&>();
  return okStatus();
}

Status ObjectReader::read(std::string_view key, bool& out) const {
  const Json* m = find(key);
  if (!m || m->is_null()) return okStatus();
  if (!m->is_boolean()) return wrongType(key, "布尔值", *m);
  out = m->get<bool>();
  return okStatus();
}

Status ObjectReader::read(std::string_view key, int64_t& out) const {
  const Json* m = find(key);
  if (!m || m->is_null()) return okStatus();
  // nlohmann stores non-negative integers from text as unsigned, and is_number_integer() is true
  // for those as well, so this test comes first. 9223372036854775807 passes and one more is out of
  // range.
  if (m->is_number_unsigned()) {
    uint64_t u = m->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return Error(kErrWrongType, "JSON 值的类型不符：字段 \"" + std::string(key) + "\" 的整数超出范围");
    out = static_cast<int64_t>(u);
    return okStatus();
  }
  // Floating-point numbers are refused even when whole, such as 3.0.
  if (!m->is_number_integer()) return wrongType(key, "整数", *m);
  out = m->get<int64_t>();
  return okStatus();
}

Status ObjectReader::read(std::string_view key, int& out) const {
  int64_t v = 0;
  const Json* m = find(key);
  // Checked here as well because the int64_t overload leaves `v` at 0 for a missing member, and
  // that 0 would overwrite the caller's default.
  if (!m || m->is_null()) return okStatus();
  TEVAKO_RETURN_IF_ERROR(read(key, v));
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    return Error(kErrWrongType, "JSON 值的类型不符：字段 \"" + std::string(key) + "\" 的整数超出范围");
  out = static_cast<int>(v);
  return okStatus();
}

Status ObjectReader::read(std::string_view key, double& out) const {
  const Json* m = find(key);
  if (!m || m->is_null()) return okStatus();
  if (!m->is_number()) return wrongType(key, "数字", *m);
  // Integers are accepted too; beyond 2^53 they may be rounded.
  out = m->get<double>();
  return okStatus();
}

Status ObjectReader::read(std::string_view key, std::vector<std::string>& out) const {
  const Json* m = find(key);
  if (!m || m->is_null()) return okStatus();
  if (!m->is_array()) return wrongType(key, "字符串数组", *m);
  // Filled aside and moved at the end, so a bad element leaves `out` untouched and a good list
  // replaces the old content instead of adding to it.
  std::vector<std::string> list;
  list.reserve(m->size());
  for (const Json& e : *m) {
    if (e.is_null()) {
      // A null element becomes an empty string, which keeps the positions of the others.
      list.emplace_back();
    } else if (e.is_string()) {
      list.push_back(e.get_ref<const std::string&>());
    } else {
      return wrongType(key, "字符串数组", e);
    }
  }
  out = std::move(list);
  return okStatus();
}

Status ObjectReader::read(std::string_view key, std::map<std::string, std::string>& out) const {
  const Json* m = find(key);
  if (!m || m->is_null()) return okStatus();
  if (!m->is_object()) return wrongType(key, "字符串映射", *m);
  // Built aside for the same reason as the list. Keys inside the map are taken as spelled, without
  // case folding.
  std::map<std::string, std::string> map;
  for (auto it = m->begin(); it != m->end(); ++it) {
    if (it->is_null()) {
      map.emplace(it.key(), std::string());
    } else if (it->is_string()) {
      map.emplace(it.key(), it->get_ref<const std::string&>());
    } else {
      return wrongType(key, "字符串映射", *it);
    }
  }
  out = std::move(map);
  return okStatus();
}

}  // namespace tevako::core::json
