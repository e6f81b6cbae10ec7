/*
 * Turns the text of a source file into rows of named cells plus an ordered column list.
 * parsePipeSource judges mostly by content and hands the text to one reader. The CSV, Markdown and
 * HTML readers reduce their syntax to records of plain strings and meet in headerTable, which
 * pairs cells with header names by position. The JSON reader instead locates an array and builds
 * rows through decodePipeItem, collecting columns as they turn up. No reader keeps state between
 * calls, so the order of probing in parsePipeSource is what decides how an ambiguous text is read.
 */
#include "kernel/tool/data/read.h"

#include <algorithm>
#include <set>

#include "core/path.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/unescape.h"
#include "kernel/tool/tables.h"

namespace tevako::kernel::tool::data {

namespace json = core::json;
using core::Error;

const std::vector<std::string_view> pipeListKeys = {"list", "items", "data", "skus", "records", "rows", "result", "results"};

namespace {

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

bool nestable(std::string_view key) { return key == "data" || key == "result" || key == "results"; }

// The rows of a header-and-records source (CSV, Markdown, HTML): the header
// cells trimmed are the columns; each record that is not all blank gives a
// row holding, for each named header position it reaches, that cell trimmed.
pipeTable headerTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& records,
                      size_t from) {
  pipeTable t;
  t.cols = trimPipeCells(header);
  for (size_t i = from; i < records.size(); ++i) {
    const auto& rec = records[i];
    // all_of holds for an empty range as well, so a record with no cells is dropped like a blank
    // one.
    bool blank = std::all_of(rec.begin(), rec.end(), [](const std::string& c) { return core::text::trim(c).empty(); });
    if (blank) continue;
    pipeRow row;
    // Cells beyond the header have no name and are dropped; a short record leaves its last columns
    // unset, and pipeRow::at reads those as empty.
    size_t n = std::min(rec.size(), t.cols.size());
    for (size_t j = 0; j < n; ++j) {
      // Only the cell is left out. The empty name stays in cols, so that index j means the same
      // position in the header and in the record.
      if (t.cols[j].empty()) continue;
      row.set(t.cols[j], trimmed(rec[j]));
    }
    t.rows.push_back(std::move(row));
  }
  return t;
}

}  // namespace

std::vector<std::string> trimPipeCells(std::vector<std::string> cells) {
  for (auto& c : cells) c = trimmed(c);
  return cells;
}

json::Value sortedValue(const json::Value& v) {
  if (v.isArray()) {
    json::Value::Array out;
    out.reserve(v.asArray().size());
    // Elements keep their order, since order carries meaning in an array; the recursion is there
    // to reach objects inside it.
    for (const auto& e : v.asArray()) out.push_back(sortedValue(e));
    return json::Value(std::move(out));
  }
  if (v.isObject()) {
    json::Value::Object out;
    out.reserve(v.asObject().size());
    for (const auto& [k, e] : v.asObject()) out.emplace_back(k, sortedValue(e));
    // Stable, so that members sharing a key would keep their written order: b:1, a:2, b:3 becomes
    // a:2, b:1, b:3.
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    return json::Value(std::move(out));
  }
  return v;
}

std::string sortedJSON(const json::Value& v) { return json::write(sortedValue(v)); }

std::string pipeValue(const json::Value& v) {
  if (v.isNull()) return "";
  if (v.isBool()) return v.asBool() ? "true" : "false";
  // The literal avoids a trip through a floating-point type: 1.50 stays 1.50 and a long id keeps
  // all its digits.
  if (v.isNumber()) return v.asNumber().literal;
  if (v.isString()) return trimmed(v.asString());
  return sortedJSON(v);
}

// Searches depth first and returns a pointer into `object`, which must outlive its use. The outer
// call passes depth 0. For {"data":{"result":{"items":[1]}}} it enters data at depth 1 and result
// at depth 2, where it finds the items array.
const json::Value* pickPipeArray(const json::Value& object, int depth) {
  if (depth > 3 || !object.isObject()) return nullptr;
  for (std::string_view key : pipeListKeys) {
    const json::Value* v = object.find(key);
    if (v == nullptr || v->isNull()) continue;
    // The first array in key order wins even when it is empty: {"items":[7],"list":[]} gives the
    // empty list, because list is tried before items.
    if (v->isArray()) return v;
    if (v->isObject() && nestable(key)) {
      // A nested search that finds nothing does not end the loop; {"data":{"x":1},"rows":[5]}
      // still gets to rows.
      if (const json::Value* found = pickPipeArray(*v, depth + 1)) return found;
    }
  }
  return nullptr;
}

// Appends to cols without clearing it, so the caller passes in an empty row and an empty list to
// get the columns of this one item.
void decodePipeItem(const json::Value& item, pipeRow& row, pipeCols& cols) {
  if (!item.isObject()) {
    row.set("值", pipeValue(item));
    cols.push_back("值");
    return;
  }
  for (const auto& [k, v] : item.asObject()) {
    // Must be tested before set, which would make has true for every key. With a:1, b:2, a:3 the
    // columns are a and b, and a ends as 3.
    if (!row.has(k)) cols.push_back(k);
    row.set(k, pipeValue(v));
  }
}

core::Result<pipeTable> decodeOrderedObject(std::string_view text) {
  auto v = json::parseValue(text);
  if (!v.ok()) return Error("JSON 对象解析失败");
  if (!v->isObject()) return Error("JSON 条目不是对象");
  pipeTable t;
  t.rows.emplace_back();
  decodePipeItem(*v, t.rows.back(), t.cols);
  return t;
}

core::Result<pipeTable> parsePipeJSON(std::string_view text) {
  std::string_view s = core::text::trim(text);
  if (s.empty()) return Error("源文件不是 JSON");
  auto parsed = json::parseValue(s);
  if (!parsed.ok()) return Error("源文件不是合法 JSON");
  const json::Value& top = *parsed;
  // Points into `parsed`, either at the top value or at an array inside it, so `parsed` has to
  // stay alive until the rows are built.
  const json::Value* array = nullptr;
  if (top.isArray()) {
    array = &top;
  } else if (top.isObject()) {
    array = pickPipeArray(top, 0);
    // An object without an array of rows counts as a single row: {"name":"A","price":2} gives one
    // row with the columns name and price.
    if (array == nullptr) {
      if (top.asObject().empty()) return Error("JSON 对象没有字段");
      pipeTable t;
      t.rows.emplace_back();
      decodePipeItem(top, t.rows.back(), t.cols);
      return t;
    }
  } else {
    return Error("JSON 须是数组或对象");
  }
  // An empty array is no error; it gives a table without rows or columns.
  pipeTable t;
  t.rows.reserve(array->asArray().size());
  std::set<std::string, std::less<>> seen;
  pipeCols itemCols;
  for (const auto& item : array->asArray()) {
    // Skipped here because decodePipeItem would turn a null into a row with one empty cell.
    if (item.isNull()) continue;
    pipeRow row;
    itemCols.clear();
    decodePipeItem(item, row, itemCols);
    for (auto& c : itemCols) {
      // Columns are the union over all items in order of first appearance: [{"a":1},{"b":2,"a":3}]
      // gives a, b. insert copies the name into `seen` before it is moved from.
      if (seen.insert(c).second) t.cols.push_back(std::move(c));
    }
    t.rows.push_back(std::move(row));
  }
  return t;
}

// Scans once with `pos` as the only cursor. Each pass of the outer loop starts at a record's first
// byte, and each pass of the middle loop takes one field and moves `pos` past its delimiter.
// Broken quoting never fails; it yields the best reading of what is there.
std::vector<std::vector<std::string>> readCSVRecords(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  const size_t n = text.size();
  size_t pos = 0;
  while (pos < n) {
    // Line ends are skipped only where a record would start. A line of blanks is not empty and
    // becomes a record, which headerTable later drops.
    if (text[pos] == '\n') {
      ++pos;
      continue;
    }
    if (text[pos] == '\r' && pos + 1 < n && text[pos + 1] == '\n') {
      pos += 2;
      continue;
    }
    std::vector<std::string> rec;
    bool endRecord = false;
    while (!endRecord) {
      std::string field;
      // A quote opens a quoted field only as its first byte; in ab"c it is ordinary text.
      if (pos < n && text[pos] == '"') {
        ++pos;
        bool endField = false;
        while (!endField) {
          // An unclosed quote runs to the end of the text, and the field keeps all it gathered,
          // commas and line ends included.
          if (pos >= n) {
            endField = endRecord = true;
            break;
          }
          char c = text[pos];
          if (c == '"') {
            if (pos + 1 >= n) {
              ++pos;
              // A doubled quote stands for one: "a""b" reads as a"b.
              endField = endRecord = true;
            } else if (text[pos + 1] == '"') {
              field += '"';
              pos += 2;
            } else if (text[pos + 1] == ',') {
              pos += 2;
              endField = true;
            } else if (text[pos + 1] == '\n') {
              pos += 2;
              endField = endRecord = true;
            } else if (text[pos + 1] == '\r' && pos + 2 < n && text[pos + 2] == '\n') {
              pos += 3;
              endField = endRecord = true;
            } else if (text[pos + 1] == '\r' && pos + 2 == n) {
              pos += 2;
              endField = endRecord = true;
            } else {
              // A stray quote inside a quoted field is taken literally.
              field += '"';
              ++pos;
            }
          } else if (c == '\r' && pos + 1 < n && text[pos + 1] == '\n') {
            field += '\n';
            pos += 2;
          } else {
            field += c;
            ++pos;
          }
        }
      } else {
        // Also runs with pos == n after a final comma and then adds an empty field, so a text of
        // "a," gives two fields.
        size_t end = pos;
        while (end < n && text[end] != ',' && text[end] != '\n') ++end;
        size_t stop = end;
        // A CR is dropped only before a line feed or the end of the text; elsewhere it stays. The
        // stop > pos test keeps the look back inside this field.
        if (end < n && text[end] == '\n' && stop > pos && text[stop - 1] == '\r') --stop;
        if (end == n && stop > pos && text[stop - 1] == '\r') --stop;
        field.assign(text.substr(pos, stop - pos));
        if (end >= n) {
          pos = n;
          endRecord = true;
        } else {
          // The byte at `end` is a comma or a line feed here; a comma leaves the record open for
          // another field.
          endRecord = text[end] == '\n';
          pos = end + 1;
        }
      }
      rec.push_back(std::move(field));
    }
    records.push_back(std::move(rec));
  }
  return records;
}

core::Result<pipeTable> parsePipeCSV(std::string_view text) {
  auto records = readCSVRecords(text);
  if (records.empty()) return Error("CSV 是空的");
  auto header = trimPipeCells(records[0]);
  if (std::all_of(header.begin(), header.end(), [](const std::string& c) { return c.empty(); })) {
    return Error("CSV 缺少表头");
  }
  // Rows start after the header record. A header alone gives a table with columns and no rows, not
  // an error.
  return headerTable(records[0], records, 1);
}

std::optional<std::vector<std::string>> splitMDRow(std::string_view line) {
  if (line.find('|') == std::string_view::npos) return std::nullopt;
  if (!line.empty() && line.front() == '|') line.remove_prefix(1);
  // Emptiness is tested again because a line of a single "|" is used up by the step above. At most
  // one bar goes from each side, so "|a||" gives the cells "a" and "".
  if (!line.empty() && line.back() == '|') line.remove_suffix(1);
  std::vector<std::string> cells;
  size_t start = 0;
  while (true) {
    size_t bar = line.find('|', start);
    cells.push_back(trimmed(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return cells;
}

bool isMDSep(const std::vector<std::string>& cells) {
  if (cells.empty()) return false;
  for (const auto& raw : cells) {
    std::string_view c = core::text::trim(raw);
    if (c.empty() || c.find('-') == std::string_view::npos) return false;
    if (c.find_first_not_of(" -:") != std::string_view::npos) return false;
  }
  return true;
}

std::optional<pipeTable> mdTableParts(const std::vector<std::vector<std::string>>& block) {
  if (block.size() < 2) return std::nullopt;
  auto header = trimPipeCells(block[0]);
  if (isMDSep(header)) return std::nullopt;
  size_t from = 1;
  if (isMDSep(block[1])) {
    from = 2;
  } else if (std::none_of(block.begin(), block.end(), [](const auto& r) { return isMDSep(r); })) {
    return std::nullopt;
  }
  std::vector<std::vector<std::string>> data;
  for (size_t i = from; i < block.size(); ++i) {
    // Further separator rows are not data; a row whose cells are all "-" looks the same and goes
    // with them.
    if (isMDSep(block[i])) continue;
    data.push_back(block[i]);
  }
  return headerTable(header, data, 0);
}

std::optional<pipeTable> parsePipeMarkdown(std::string_view text) {
  std::vector<std::vector<std::string>> block;
  // Reads the gathered block and empties it whether or not it was a table, so the next block
  // starts clean.
  auto judge = [&]() -> std::optional<pipeTable> {
    std::optional<pipeTable> t;
    if (!block.empty()) t = mdTableParts(block);
    block.clear();
    return t;
  };
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = core::text::trim(line);
    // A fence line neither joins nor ends a block, so a table wrapped in a code fence is still
    // found.
    if (!core::path::startsWith(line, "```")) {
      if (auto cells = splitMDRow(line)) {
        block.push_back(std::move(*cells));
      } else if (auto t = judge()) {
        return t;
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // A block that runs to the last line has no line after it to trigger the judgement.
  return judge();
}

std::string htmlCellText(std::string_view html) {
  const Tables& tb = tables();
  // Breaks become blanks before other matches are removed, so the words around them do not run
  // together.
  std::string s = core::replaceAll(tb.HTMLBreak, html, [](const core::Match&) { return std::string(" "); });
  s = core::replaceAll(tb.HTMLCellTag, s, [](const core::Match&) { return std::string(); });
  // Decoded only after the tags are gone, so that text written as &lt;b&gt; stays in the cell as
  // <b>.
  s = core::text::htmlUnescape(s);
  std::string out;
  out.reserve(s.size());
  bool inSpace = false;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t at = pos;
    // decode moves `pos` past one code point, so s[at, pos) is that character's full byte sequence
    // and is copied unsplit.
    char32_t c = core::text::decode(s, pos);
    if (core::text::isSpace(c)) {
      if (!inSpace) out += ' ';
      inSpace = true;
    } else {
      out.append(s, at, pos - at);
      inSpace = false;
    }
  }
  return trimmed(out);
}

core::Result<pipeTable> parsePipeHTML(std::string_view text) {
  const Tables& tb = tables();
  auto table = core::find(tb.HTMLTable, text);
  if (!table) return Error("源文件里没有 HTML 表");
  std::vector<std::vector<std::string>> records;
  for (const auto& tr : core::findAll(tb.HTMLRow, (*table)[1])) {
    std::vector<std::string> cells;
    for (const auto& td : core::findAll(tb.HTMLCell, tr[1])) cells.push_back(htmlCellText(td[1]));
    // Rows without cells are left out, so the header is the first row that has some.
    if (!cells.empty()) records.push_back(std::move(cells));
  }
  if (records.empty()) return Error("HTML 表是空的");
  return headerTable(records[0], records, 1);
}

core::Result<pipeTable> parsePipeSource(std::string_view path, std::string_view text) {
  // Dropped before the trim and the tests on the first character, which would otherwise see the
  // mark instead of "{" or "[".
  if (core::path::startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string_view s = core::text::trim(text);
  if (s.empty()) return Error("源文件是空的");
  // The first character commits the text to JSON: a parse failure is returned and no other reader
  // is tried.
  if (s.front() == '{' || s.front() == '[') return parsePipeJSON(s);
  if (core::text::lowerAscii(s).find("<table") != std::string::npos) return parsePipeHTML(s);
  // Tried before CSV because cells of a Markdown table may well hold commas.
  if (auto md = parsePipeMarkdown(s)) return std::move(*md);
  const std::string ext = lowerExt(path);
  // The extension lets a one-column file through, which has no comma to be known by.
  if (ext == ".csv" || s.find(',') != std::string_view::npos) return parsePipeCSV(s);
  return Error("认不出表格。支持 JSON 数组或带 list/items/data/skus 的对象、CSV、Markdown 表、HTML 表");
}

}  // namespace tevako::kernel::tool::data
