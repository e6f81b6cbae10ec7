/*
 * Turns decoded JSON values into text and builds the outline card from them or from the content's
 * first lines. The card asks listShape first: a non-empty row list selects the list form, anything
 * else the numbered opening lines. Rows take their cells from stringifyAny, which hands lists and
 * objects on to printForm, the recursive form that whole elements fall back to as well. The
 * overloads for Json format numbers anew, those for Value return the kept literal. No state
 * survives a call.
 */
#include "kernel/tool/file_card.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/text.h"
#include "kernel/tool/lines.h"
#include "kernel/tool/list_page.h"

namespace tevako::kernel::tool {

namespace {

using core::json::Json;
using core::json::Value;
using core::text::trim;

// These limits are also stated in the header's contract of formatFileCard, so change both
// together.
constexpr size_t kSampleRows = 8;
constexpr size_t kRowChars = 240;
constexpr size_t kHeadLines = 20;
constexpr size_t kLineChars = 200;

// Order is priority in both lists: an object with "id" and "uuid" is identified by its uuid.
constexpr const char* kIDKeys[] = {"uuid", "id", "code", "sku_code", "key", "slug"};
constexpr const char* kTitleKeys[] = {"title", "name", "label", "path", "keyword", "desc"};

// Shortest round-trip text; an exponent from 1e6 up and below 1e-4, as
// people read numbers in a list.
std::string printDouble(double d) {
  char buf[64];
  // The scientific form comes first because it shows the decimal exponent: 1500000 gives "1.5e+06"
  // and is returned so, 250000 gives "2.5e+05" and goes on to the fixed form "250000".
  auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, sci.ptr - buf);
  size_t e = s.find('e');
  int exp = 0;
  // Infinity and NaN have no 'e'; exp stays 0 and the fixed form prints the same word.
  if (e != std::string_view::npos) {
    std::string_view digits = s.substr(e + 1);
    // std::from_chars takes no leading plus; left in place, "+06" would leave exp at 0 and large
    // numbers would print without an exponent.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::from_chars(digits.data(), digits.data() + digits.size(), exp);
  }
  if (exp < -4 || exp >= 6) return std::string(s);
  // Overwrites buf, so s must not be read from here on.
  auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, fixed.ptr - buf);
}

std::string numberCell(double d) {
  // Whole values keep plain digits in a cell: 1500000.0 gives "1500000", not "1.5e+06". 0.5 and
  // 1e19 fail the test and go to printDouble.
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9223372036854775808.0) return fmt::format("{:.0f}", d);
  return printDouble(d);
}

// The row of one list element.
std::string rowOf(const Json& el) {
  if (!el.is_object()) return printForm(el);
  // A key whose cell text is empty does not end the search: {"uuid":null,"id":7} yields "7".
  auto first = [&](const auto& keys) {
    for (const char* k : keys) {
      auto it = el.find(k);
      if (it == el.end()) continue;
      std::string cell = stringifyAny(*it);
      if (!cell.empty()) return cell;
    }
    return std::string();
  };
  std::string id = first(kIDKeys);
  std::string title = first(kTitleKeys);
  if (id.empty() && title.empty()) return printForm(el);
  // With only one of the two present, the trim removes the tab left at the end or the start.
  return std::string(trim(id + "\t" + title));
}

}  // namespace

// Strings stay unquoted at every depth, so the text cannot be parsed back: ["a b"] and ["a","b"]
// both print as "[a b]".
std::string printForm(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "<nil>";
    case Json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Json::value_t::string:
      return v.get<std::string>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // Integers take this route too, so 1000000 prints as "1e+06" here, while stringifyAny gives
      // its digits.
      return printDouble(v.get<double>());
    case Json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ' ';
        out += printForm(v[i]);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "map[";
      bool firstItem = true;
      for (auto it = v.begin(); it != v.end(); ++it) {  // Json keeps keys sorted
        if (!firstItem) out += ' ';
        firstItem = false;
        out += it.key() + ":" + printForm(it.value());
      }
      return out + "]";
    }
    default:
      return v.dump();
  }
}

std::string printForm(const Value& v) {
  if (v.isNull()) return "<nil>";
  if (v.isBool()) return v.asBool() ? "true" : "false";
  if (v.isString()) return v.asString();
  if (v.isNumber()) return v.asNumber().literal;
  if (v.isArray()) {
    std::string out = "[";
    for (size_t i = 0; i < v.asArray().size(); ++i) {
      if (i) out += ' ';
      out += printForm(v.asArray()[i]);
    }
    return out + "]";
  }
  std::vector<const Value::Object::value_type*> members;
  for (const auto& m : v.asObject()) members.push_back(&m);
  // Sorts pointers and leaves the object's own order alone; members with equal keys would keep
  // their relative order.
  std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string out = "map[";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i) out += ' ';
    out += members[i]->first + ":" + printForm(members[i]->second);
  }
  return out + "]";
}

std::string stringifyAny(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "";
    case Json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case Json::value_t::number_unsigned:
      // Kept apart from the signed case because values from 2^63 up do not fit int64_t.
      return std::to_string(v.get<uint64_t>());
    case Json::value_t::number_float:
      return numberCell(v.get<double>());
    case Json::value_t::string:
      return std::string(trim(v.get_ref<const std::string&>()));
    default:
      return std::string(trim(printForm(v)));
  }
}

std::string stringifyAny(const Value& v) {
  if (v.isNull()) return "";
  if (v.isBool()) return v.asBool() ? "true" : "false";
  // "1.50" stays "1.50" here, where the Json overload gives "1.5".
  if (v.isNumber()) return v.asNumber().literal;
  if (v.isString()) return std::string(trim(v.asString()));
  return std::string(trim(printForm(v)));
}

ListShape listShape(std::string_view content) {
  ListShape shape;
  auto page = parseListPage(content);
  if (!page || page->Items.empty()) return shape;
  // Collects keys over all objects, not just the first: [{"id":1},{"name":"a"}] gives the fields
  // id and name and the rows "1" and "a".
  std::set<std::string> keys;
  for (const Json& el : page->Items) {
    if (!el.is_object()) continue;
    for (auto it = el.begin(); it != el.end(); ++it) keys.insert(it.key());
  }
  shape.Fields.assign(keys.begin(), keys.end());
  shape.Rows.reserve(page->Items.size());
  for (const Json& el : page->Items) shape.Rows.push_back(rowOf(el));
  return shape;
}

std::string formatFileCard(std::string_view path, std::string_view content, std::string_view note) {
  std::string_view p = trim(path);
  std::vector<std::string_view> lines = splitHTMLLines(content);
  std::string out = fmt::format("文件卡 {}\n约 {} 字，{} 行。这是目录不是原文，禁止把本结果 writefile 覆盖原文件。\n", p,
                                core::text::count(content), lines.size());
  ListShape shape = listShape(content);
  if (!shape.Rows.empty()) {
    out += fmt::format("共 {} 条", shape.Rows.size());
    // The label is written with the first field only, so a list without objects, such as [1,2],
    // shows just its count.
    for (size_t i = 0; i < shape.Fields.size(); ++i) out += (i ? "、" : "。字段：") + shape.Fields[i];
    out += "\n样例：\n";
    for (size_t i = 0; i < shape.Rows.size() && i < kSampleRows; ++i) {
      out += core::text::cut(shape.Rows[i], kRowChars) + "\n";
    }
  } else {
    out += "开头：\n";
    for (size_t i = 0; i < lines.size() && i < kHeadLines; ++i) {
      // Numbers start at 1, like the start value in the readlines hint below.
      out += fmt::format("{}|{}\n", i + 1, core::text::cut(lines[i], kLineChars));
    }
  }
  // A note replaces the disk hint; with neither note nor path the card ends after its rows or
  // lines.
  if (!note.empty()) {
    out += std::string(note) + "\n";
  } else if (!p.empty()) {
    out +=
        "完整内容在磁盘。开窗口用 readlines（start=1；超长行再加 col）。变换写出用 exportfile（src 填本路径，dest "
        "填目标，as 可空）。\n";
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace tevako::kernel::tool
