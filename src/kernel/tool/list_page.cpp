#include "kernel/tool/list_page.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/text.h"

namespace tevako::kernel::tool {

namespace {

using core::json::Json;

// A decimal integer with an optional sign and nothing else; 0 otherwise,
// also when it does not fit in 64 bits.
int64_t decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  return n;
}

const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

int64_t intOf(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  return v ? jsonInt(*v) : 0;
}

bool isArray(const Json* v) { return v && v->is_array(); }

}  // namespace

int64_t jsonInt(const Json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                           : static_cast<int64_t>(u);
  }
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    // A cast of a value beyond the range is undefined; hold it at the ends.
    if (!(d > -9223372036854775808.0)) return std::numeric_limits<int64_t>::min();
    if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(d);
  }
  if (v.is_string()) return decimal(core::text::trim(v.get_ref<const std::string&>()));
  return 0;
}

int64_t jsonInt(const core::json::Value& v) {
  if (v.isNumber()) return decimal(v.asNumber().literal);
  if (v.isString()) return decimal(core::text::trim(v.asString()));
  return 0;
}

std::optional<ListPage> parseListPage(std::string_view text) {
  text = core::text::trim(text);
  if (text.empty()) return std::nullopt;
  auto parsed = core::json::parse(text);
  if (!parsed.ok()) return std::nullopt;
  Json root = std::move(*parsed);
  core::json::numbersAsDouble(root);

  ListPage page;
  if (root.is_array()) {
    page.Total = static_cast<int64_t>(root.size());
    page.Items = std::move(root.get_ref<Json::array_t&>());
    page.Where = "root";
    return page;
  }
  if (!root.is_object()) return std::nullopt;

  const Json* list = member(root, "list");
  const Json* data = member(root, "data");
  if (isArray(list)) {
    page.Items = list->get_ref<const Json::array_t&>();
    page.Total = intOf(root, "total");
    page.Where = "list";
  } else if (isArray(data)) {
    page.Items = data->get_ref<const Json::array_t&>();
    page.Total = intOf(root, "total");
    if (page.Total == 0) page.Total = intOf(root, "count");
    page.Where = "data";
  } else if (data && data->is_object() && isArray(member(*data, "list"))) {
    page.Items = member(*data, "list")->get_ref<const Json::array_t&>();
    page.Total = intOf(*data, "total");
    if (page.Total == 0) page.Total = intOf(root, "total");
    page.Where = "data.list";
  } else {
    return std::nullopt;
  }
  page.Object = std::move(root);
  return page;
}

}  // namespace tevako::kernel::tool
