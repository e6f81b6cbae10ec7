// JSON writing and reading.
//
// Parsing is nlohmann-json's. Writing goes through this file so every JSON
// text the program produces has one form: compact, "<" ">" "&" U+2028 U+2029
// escaped as \u003c \u003e \u0026 \u2028 \u2029, each byte that is not valid
// UTF-8 written as \ufffd, other non-ASCII characters as they are, numbers
// in the shortest form that reads back the same (exponent only below 1e-6
// or from 1e21: "1e-7", "1e+21").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace tevako::core::json {

using Json = nlohmann::json;               // keys sorted
using OrderedJson = nlohmann::ordered_json;  // keys in insertion order

// Text that is not JSON (the message says where).
inline constexpr ErrorKind kErrBadJson{"JSON 格式错误"};
// A record member whose value has the wrong type (the message names the key).
inline constexpr ErrorKind kErrWrongType{"JSON 值的类型不符"};
// The parsers refuse deeper nesting of arrays and objects, so that hostile
// text cannot exhaust the stack of the writers and of Value's destructor.
inline constexpr int kMaxDepth = 1000;

// A JSON value that keeps the order of object keys and the literal text of
// numbers, for records that must round-trip byte for byte.
class Value {
 public:
  struct Number {
    std::string literal;  // as written in the source text, e.g. "1.50"
  };
  using Array = std::vector<Value>;
  using Object = std::vector<std::pair<std::string, Value>>;

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(Number n) : v_(std::move(n)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  // A number with the shortest literal of `d` (formatNumber); null for NaN
  // and infinities, which JSON cannot hold.
  static Value number(double d);
  static Value number(int64_t i);

  bool isNull() const { return v_.index() == 0; }
  bool isBool() const { return v_.index() == 1; }
  bool isNumber() const { return v_.index() == 2; }
  bool isString() const { return v_.index() == 3; }
  bool isArray() const { return v_.index() == 4; }
  bool isObject() const { return v_.index() == 5; }

  // Preconditions: the matching is…() holds.
  bool asBool() const { return std::get<1>(v_); }
  const Number& asNumber() const { return std::get<2>(v_); }
  const std::string& asString() const { return std::get<3>(v_); }
  const Array& asArray() const { return std::get<4>(v_); }
  Array& asArray() { return std::get<4>(v_); }
  const Object& asObject() const { return std::get<5>(v_); }
  Object& asObject() { return std::get<5>(v_); }

  // The member `key` (exact match, first occurrence) or null when absent or
  // not an object.
  const Value* find(std::string_view key) const;
  // Sets `key`, replacing an existing member in place or appending.
  void set(std::string key, Value v);

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

// Parses `text` (one JSON value, white space around it allowed) into a
// Value. Number literals are kept as written, except that integers are
// kept by value ("-0" reads as "0"). A repeated key replaces the earlier
// member in its place. Fails with kErrBadJson saying where the text is
// malformed, or when it nests deeper than kMaxDepth.
Result<Value> parseValue(std::string_view text);
// The same for the first JSON value of `text` (white space before it
// allowed); whatever follows that value is not read.
Result<Value> parseFirstValue(std::string_view text);
// Parses with nlohmann; kErrBadJson instead of an exception.
Result<Json> parse(std::string_view text);
Result<OrderedJson> parseOrdered(std::string_view text);

// Compact text. Object keys keep the container's order (sorted for Json,
// insertion order for OrderedJson and Value). A Value number whose literal
// is not a JSON number is written as null, so the output always parses;
// binary Json values are written as arrays of their bytes.
std::string write(const Json& j);
std::string write(const OrderedJson& j);
std::string write(const Value& v);
// The same, indented by two spaces per level, one member per line.
std::string writeIndented(const Json& j);
std::string writeIndented(const OrderedJson& j);
std::string writeIndented(const Value& v);

// The quoted, escaped form of a string ("\"…\"").
std::string quote(std::string_view s);
// True when `s` follows the JSON number grammar
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, the only literals a
// Value number may be written with.
bool isNumberLiteral(std::string_view s);
// The shortest round-trip text of a number, as JavaScript writes it.
// NaN and infinities have no JSON form: they are written as null; -0 is
// written as 0.
std::string formatNumber(double d);
// Turns every integer in `j` (at any depth) into a double, so that it is
// written the way a JavaScript reader would print it back: integers beyond
// 2^53 lose their last digits.
void numbersAsDouble(Json& j);

// Streaming writer for records with a declared key order:
//   Writer w; w.beginObject(); w.key("a"); w.string("x"); w.endObject();
//   std::string text = w.take();
// The calls must form one well-nested value (each member a key() then a
// value); the writer does not check. take() returns the text and leaves
// the writer empty for the next value.
class Writer {
 public:
  explicit Writer(bool indent = false);
  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view k);
  Writer& string(std::string_view s);
  Writer& number(double d);
  Writer& number(int64_t i);
  Writer& number(int i) { return number(static_cast<int64_t>(i)); }
  Writer& boolean(bool b);
  Writer& null();
  // A value already in JSON form (a number literal or written JSON), copied as is.
  Writer& raw(std::string_view json);
  std::string take();

 private:
  void beforeValue();
  std::string out_;
  std::vector<bool> first_;  // one entry per open container: no member written yet
  bool indent_;
  bool afterKey_ = false;
};

// Reads a record from a JSON object the way the program's stored records and
// peers expect: keys match case-insensitively (an exact match wins), unknown
// keys are ignored, null or an absent key leaves the field as it was, and a
// value of the wrong type is an error naming the key.
//
// Numbers: the int reads accept integers only (1.5 and 1.0 fail) and fail
// when the value does not fit. Lists and maps replace the field; a null
// element or map value reads as "".
class ObjectReader {
 public:
  // `j` must be an object or null (null reads as an empty object); any
  // other value fails with kErrWrongType. `j` must outlive the reader.
  static Result<ObjectReader> of(const Json& j);

  // Each read fails with kErrWrongType naming `key`, leaving `out` as it was.
  Status read(std::string_view key, std::string& out) const;
  Status read(std::string_view key, bool& out) const;
  Status read(std::string_view key, int64_t& out) const;  // integers only
  Status read(std::string_view key, int& out) const;
  Status read(std::string_view key, double& out) const;
  Status read(std::string_view key, std::vector<std::string>& out) const;
  Status read(std::string_view key, std::map<std::string, std::string>& out) const;
  // The raw member for nested records (same key matching); null when absent.
  const Json* find(std::string_view key) const;

 private:
  explicit ObjectReader(const Json* j) : j_(j) {}
  const Json* j_;  // borrowed; null for an empty record
};

}  // namespace tevako::core::json
