// The file card: the short text the model sees instead of a content too long
// to hand over whole (a site file, an artifact, a long tool result, every
// list result). It says how large the content is, shows the shape of a JSON
// list or the first lines of a text, warns that it is an outline and not
// the content, and tells how to read or transform the rest on disk. Every
// tool that shows a card builds it here, so the layout is fixed once.
//
// The same file holds the cell text of a decoded JSON value, shared by the
// card, the export tool's tables and the datapipe, and the default print
// form of a decoded value that both fall back to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tevako::kernel::tool {

// The card, line by line (trailing line breaks of the whole card removed):
//   "文件卡 <path trimmed>"
//   "约 C 字，L 行。这是目录不是原文，禁止把本结果 writefile 覆盖原文件。"
//     (C characters of the content, L lines as splitHTMLLines counts them)
//   list form, when the content is a JSON list of at least one element
//   (parseListPage): "共 N 条", then "。字段：" and the keys of the object
//   elements joined by "、" when there are any; "样例："; the rows of the
//   first eight elements (listShape), each cut to 240 characters and "…";
//   text form otherwise: "开头："; the first twenty lines as "n|line", each
//   line cut to 200 characters and "…";
//   the note when given; else, with a path, the hint on reading the file
//   from disk; else nothing.
std::string formatFileCard(std::string_view path, std::string_view content, std::string_view note);

// The field names (byte-sorted, each once) of the object elements of the
// content's list, and one row per element in list order. An object's row is
// its identifier (cell text of the first non-empty of uuid, id, code,
// sku_code, key, slug), a tab and its title (title, name, label, path,
// keyword, desc), trimmed; its default print form when it has neither. Any
// other element's row is its default print form. Both empty when the
// content is no list of a recognised shape, or the list is empty.
struct ListShape {
  std::vector<std::string> Fields;
  std::vector<std::string> Rows;
};
ListShape listShape(std::string_view content);

// The cell text of a decoded value: null empty; "true"/"false"; a whole
// number below 2^63 in magnitude as its digits ("%.0f"); any other number
// in its default print form; a string trimmed; a list or an object in its
// default print form, trimmed.
std::string stringifyAny(const core::json::Json& v);
// The same for a value that keeps number literals: a number comes back as
// written in the source.
std::string stringifyAny(const core::json::Value& v);

// The default print form of a decoded value: a string unchanged; true and
// false; null as "<nil>"; a number in the shortest form that reads back the
// same, with an exponent when its decimal exponent is 6 or more or below -4
// ("1e+06", "2.5e-05"); a list as "[a b]"; an object as "map[k:v k2:v2]"
// in key order. A kept number literal is printed as written.
std::string printForm(const core::json::Json& v);
std::string printForm(const core::json::Value& v);

}  // namespace tevako::kernel::tool
