// Reading JSON text: the depth guard, nlohmann's parser with our errors,
// the Value builder, and ObjectReader for records.
#include <limits>
#include <string_view>
#include <unordered_map>

#include "core/json.h"
#include "core/text.h"

namespace tevako::core::json {

namespace {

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
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) {
        return Error(kErrBadJson, "JSON 格式错误：嵌套超过 " + std::to_string(kMaxDepth) +
                                      " 层（第 " + std::to_string(i + 1) + " 个字节）");
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return okStatus();
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// rest says what went wrong, and for parse errors where ("parse error at
// line 1, column 5: …").
std::string_view detail(const nlohmann::json::exception& e) {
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

  bool null() { return place(Value()); }
  bool boolean(bool b) { return place(Value(b)); }
  bool number_integer(int64_t i) { return place(Value::number(i)); }
  bool number_unsigned(uint64_t u) { return place(Value(Value::Number{std::to_string(u)})); }
  bool number_float(double, const std::string& literal) {
    return place(Value(Value::Number{literal}));
  }
  bool string(std::string& s) { return place(Value(std::move(s))); }
  bool binary(binary_t&) { return false; }  // not produced by the text parser
  bool start_object(size_t) {
    Value* v = placeAndGet(Value(Value::Object{}));
    stack_.push_back(Frame{v, {}});
    return true;
  }
  bool key(std::string& k) {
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
    auto [it, fresh] = top.index.try_emplace(key_, o.size());
    if (!fresh) {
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
  TEVAKO_RETURN_IF_ERROR(checkDepth(text));
  try {
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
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

Error wrongType(std::string_view key, const char* want, const Json& got) {
  return Error(kErrWrongType, "JSON 值的类型不符：字段 \"" + std::string(key) + "\" 应为" + want +
                                  "，实为" + typeName(got));
}

}  // namespace

namespace {

Result<Value> parseValueWith(std::string_view text, bool strict) {
  TEVAKO_RETURN_IF_ERROR(checkDepth(text));
  ValueBuilder b;
  bool ok;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, strict);
  } catch (const nlohmann::json::exception& e) {
    return syntaxError(e);
  }
  if (!ok) {
    if (b.error()) return std::move(*b.error());
    return Error(kErrBadJson);
  }
  return std::move(b.root());
}

}  // namespace

Result<Value> parseValue(std::string_view text) { return parseValueWith(text, true); }
Result<Value> parseFirstValue(std::string_view text) { return parseValueWith(text, false); }

Result<Json> parse(std::string_view text) { return parseWith<Json>(text); }
Result<OrderedJson> parseOrdered(std::string_view text) { return parseWith<OrderedJson>(text); }

Result<ObjectReader> ObjectReader::of(const Json& j) {
  if (j.is_null()) return ObjectReader(nullptr);
  if (!j.is_object()) {
    return Error(kErrWrongType,
                 std::string("JSON 值的类型不符：应为对象，实为") + typeName(j));
  }
  return ObjectReader(&j);
}

const Json* ObjectReader::find(std::string_view key) const {
  if (!j_) return nullptr;
  auto exact = j_->find(key);
  if (exact != j_->end()) return &*exact;
  for (auto it = j_->begin(); it != j_->end(); ++it)
    if (text::equalFold(it.key(), key)) return &it.value();
  return nullptr;
}

Status ObjectReader::read(std::string_view key, std::string& out) const {
  const Json* m = find(key);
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
  if (m->is_number_unsigned()) {
    uint64_t u = m->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return Error(kErrWrongType, "JSON 值的类型不符：字段 \"" + std::string(key) + "\" 的整数超出范围");
    out = static_cast<int64_t>(u);
    return okStatus();
  }
  if (!m->is_number_integer()) return wrongType(key, "整数", *m);
  out = m->get<int64_t>();
  return okStatus();
}

Status ObjectReader::read(std::string_view key, int& out) const {
  int64_t v = 0;
  const Json* m = find(key);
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
  out = m->get<double>();
  return okStatus();
}

Status ObjectReader::read(std::string_view key, std::vector<std::string>& out) const {
  const Json* m = find(key);
  if (!m || m->is_null()) return okStatus();
  if (!m->is_array()) return wrongType(key, "字符串数组", *m);
  std::vector<std::string> list;
  list.reserve(m->size());
  for (const Json& e : *m) {
    if (e.is_null()) {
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
