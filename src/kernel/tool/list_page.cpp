/*
 * Finds the rows and the declared total of a JSON list, for callers that want decoded numbers and
 * for those that want literals as written. Both parsers trim and parse the text, answer a
 * top-level array themselves and leave objects to one template, locate, which reaches either JSON
 * type through the small member, isArray and isObject overloads. What locate returns points into
 * the parsed root, so the rows are copied out before the root is moved into the result. Totals go
 * through jsonInt, which gives 0 for what it cannot read.
 */
#include "kernel/tool/list_page.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/text.h"

namespace tevako::kernel::tool {

namespace {

using core::json::Json;
using core::json::Value;

// A decimal integer with an optional sign and nothing else; 0 otherwise,
// also when it does not fit in 64 bits.
int64_t decimal(std::string_view s) {
  // from_chars takes a minus sign but no plus, so a leading plus is dropped first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The end check refuses a text that was read only in part: "12a" stops after 12 and gives 0.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  return n;
}

// A floating value truncated toward zero and held within the 64-bit range
// (a cast of a value beyond it is undefined).
int64_t truncated(double d) {
  d = std::trunc(d);
  // Written as a negation so that NaN, which fails the comparison, ends here and does not reach
  // the cast.
  if (!(d > -9223372036854775808.0)) return std::numeric_limits<int64_t>::min();
  // 2^63 is exact as a double but one above the largest int64_t, hence >= and not >.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(d);
}

const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}
const Value* member(const Value& obj, const char* key) { return obj.find(key); }

bool isArray(const Json* v) { return v && v->is_array(); }
bool isArray(const Value* v) { return v && v->isArray(); }
bool isObject(const Json* v) { return v && v->is_object(); }
bool isObject(const Value* v) { return v && v->isObject(); }

template <class J>
int64_t intOf(const J& obj, const char* key) {
  const J* v = member(obj, key);
  return v ? jsonInt(*v) : 0;
}

// Where the list of a decoded object stands: the one shape rule that both
// readings below share.
template <class J>
struct Located {
  const J* array = nullptr;
  int64_t total = 0;
  const char* where = "";
};

// The order of the tests decides when several shapes fit: an array under "list" wins over anything
// in "data". A total that reads as 0 counts as undeclared, so a "data" array with total 0 and
// count 7 gives 7.
template <class J>
std::optional<Located<J>> locate(const J& root) {
  const J* list = member(root, "list");
  const J* data = member(root, "data");
  if (isArray(list)) return Located<J>{list, intOf(root, "total"), "list"};
  if (isArray(data)) {
    int64_t total = intOf(root, "total");
    if (total == 0) total = intOf(root, "count");
    return Located<J>{data, total, "data"};
  }
  // isObject also rules out a null data before it is dereferenced.
  if (isObject(data) && isArray(member(*data, "list"))) {
    int64_t total = intOf(*data, "total");
    if (total == 0) total = intOf(root, "total");
    return Located<J>{member(*data, "list"), total, "data.list"};
  }
  return std::nullopt;
}

}  // namespace

int64_t jsonInt(const Json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                           : static_cast<int64_t>(u);
  }
  if (v.is_number_float()) return truncated(v.get<double>());
  if (v.is_string()) return decimal(core::text::trim(v.get_ref<const std::string&>()));
  return 0;
}

int64_t jsonInt(const core::json::Value& v) {
  if (v.isNumber()) {
    // An integer literal is read exactly (also beyond 2^53); any other
    // number ("230.0", "1e3") as the decoded reader reads it, so a total a
    // server writes with a fraction part still counts.
    const std::string_view literal = v.asNumber().literal;
    int64_t n = 0;
    auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), n);
    // "230.0" stops at the point and 2^63 is out of range, so both go on to the double reading,
    // which gives 230 and the largest int64_t.
    if (ec == std::errc() && end == literal.data() + literal.size()) return n;
    double d = 0;
    auto [dend, dec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
    return dec == std::errc() && dend == literal.data() + literal.size() ? truncated(d) : 0;
  }
  if (v.isString()) return decimal(core::text::trim(v.asString()));
  return 0;
}

std::optional<ListPage> parseListPage(std::string_view text) {
  text = core::text::trim(text);
  if (text.empty()) return std::nullopt;
  auto parsed = core::json::parse(text);
  if (!parsed.ok()) return std::nullopt;
  Json root = std::move(*parsed);
  // Done before locate, so a numeric total reaches jsonInt as a double and is truncated there.
  core::json::numbersAsDouble(root);

  ListPage page;
  if (root.is_array()) {
    page.Total = static_cast<int64_t>(root.size());
    page.Items = std::move(root.get_ref<Json::array_t&>());
    page.Where = "root";
    return page;
  }
  if (!root.is_object()) return std::nullopt;

  auto found = locate(root);
  if (!found) return std::nullopt;
  // Copied, not moved, because Object below keeps the whole answer, rows included.
  page.Items = found->array->template get<Json::array_t>();
  page.Total = found->total;
  page.Where = found->where;
  page.Object = std::move(root);
  return page;
}

std::optional<ListValues> parseListValues(std::string_view text) {
  text = core::text::trim(text);
  if (text.empty()) return std::nullopt;
  auto parsed = core::json::parseValue(text);
  if (!parsed.ok()) return std::nullopt;
  Value root = std::move(*parsed);

  ListValues page;
  if (root.isArray()) {
    // The length is read before the next line moves the elements out.
    page.Total = static_cast<int64_t>(root.asArray().size());
    page.Items = std::move(root.asArray());
    page.Where = "root";
    return page;
  }
  if (!root.isObject()) return std::nullopt;
  auto found = locate(root);
  if (!found) return std::nullopt;
  page.Items = found->array->asArray();
  page.Total = found->total;
  page.Where = found->where;
  page.Object = std::move(root);
  return page;
}

}  // namespace tevako::kernel::tool
