// The one rule by which the tools recognise a list in a JSON answer of the
// CMS or of an outside tool: where the rows stand and how many rows the
// answer declares. List paging, list results, the file card and the export
// tool all read lists through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tevako::kernel::tool {

// A list found in a JSON answer. Numbers are decoded as double-precision
// values (core::json::numbersAsDouble), as the file card prints them.
struct ListPage {
  std::vector<core::json::Json> Items;
  int64_t Total = 0;            // the declared total; 0 when none is declared
  std::string Where;            // "list", "data", "data.list" or "root"
  std::optional<core::json::Json> Object;  // the top-level object; none for "root"
};

// The list of `text` (trimmed), in the first of these shapes that fits:
//   - an object whose "list" is an array: total from its "total";
//   - an object whose "data" is an array: total from "total", else "count";
//   - an object whose "data" is an object whose "list" is an array: total
//     from data.total, else the top-level "total";
//   - a top-level array: total = its length.
// None for an empty text, text that is not JSON, and JSON of any other
// shape. An empty list in one of the shapes is found (with no items).
std::optional<ListPage> parseListPage(std::string_view text);

// The same list read with number literals kept as written, for answers
// that are passed on as JSON text (an id above 2^53 stays exact). The same
// shapes and totals as parseListPage, except that a total must be written
// as a whole number ("230", not "230.0").
struct ListValues {
  std::vector<core::json::Value> Items;
  int64_t Total = 0;
  std::string Where;
  std::optional<core::json::Value> Object;  // the top-level object; none for "root"
};
std::optional<ListValues> parseListValues(std::string_view text);

// An integer read from a decoded value: an integer unchanged; a floating
// value truncated toward zero (held within the 64-bit range); a string
// trimmed and parsed as a decimal integer (0 when it does not parse);
// anything else 0.
int64_t jsonInt(const core::json::Json& v);
// The same for a value that keeps number literals: an integer literal is
// read exactly, also beyond 2^53; another number literal as above.
int64_t jsonInt(const core::json::Value& v);

}  // namespace tevako::kernel::tool
