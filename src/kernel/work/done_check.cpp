/*
 * Finds the conditions written in a work item's text by pattern, tests them against the site
 * folder and gathers the failures into one answer. CheckDone drives this: files that must be gone
 * come first, then files that must exist, and only a count or column condition leads to reading a
 * file. Such a file passes through siteDonePath, readDoneFile and countDoneRows, which turns JSON,
 * Markdown or CSV into the same DoneRow form, so counting and columnEmpty need not know the
 * format. Paths are compared after trimDonePath, so different spellings of one path meet.
 * ItemWantsAbsent stands apart and judges an item by its texts and target names.
 */
#include "kernel/work/done_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/confine.h"
#include "core/files.h"
#include "core/json.h"
#include "core/path.h"
#include "core/regex.h"
#include "core/text.h"
#include "kernel/text/strings.h"
#include "kernel/work/capability.h"

namespace tevako::kernel::work {

using namespace text;

namespace {

namespace fs = std::filesystem;
using core::json::Value;
using text::contains;
using Row = DoneRow;
using Columns = std::map<std::string, size_t, std::less<>>;

// An opening quote is skipped and the capture ends at a blank, closing quote or punctuation:
// 文件存在：`网页/a.html`，… captures 网页/a.html. The text 文件不存在 does not match here, because 不 breaks the
// literal.
const core::Pattern kExists{R"(文件存在\s*[:：]\s*[`「"']?([^\s`」"'，。；、,;]+))"};
const core::Pattern kAbsent{R"(文件不存在\s*[:：]\s*[`「"']?([^\s`」"'，。；、,;]+))"};
// RE2's \d takes ASCII digits only, so the text must pass through normDoneDigits first. No sign is
// accepted, so a count is never negative.
const core::Pattern kAtLeast{R"(条数\s*(?:不少于|不小于)\s*[:：]?\s*(\d+))"};
const core::Pattern kExactly{R"(条数\s*等于\s*[:：]?\s*(\d+))"};
// One name per condition: the capture stops at a blank, comma or colon, so 列不为空：价格，名称 yields 价格
// alone.
const core::Pattern kColumn{R"(列不为空\s*[:：]\s*([^\s，。；、,;：:]+))"};
// The first form takes a known prefix and whatever follows it, with or without an extension; the
// second takes a name with a data file extension. CheckDone passes the result through
// dataDoneFiles, which drops the rest.
const core::Pattern kMentioned{
    R"((?:草稿|网页|文档|物料|工件|file:)[^\s，。；、,;：:（)）」"'`|]+|(?:[\p{Han}A-Za-z0-9_.-]+/)*[\p{Han}A-Za-z0-9_.-]+\.(?:json|md|markdown|csv))"};

constexpr std::string_view kOutside = "路径不在站点内";
constexpr std::string_view kNoSite = "没有站点目录";

// A count too large for 64 bits counts as the largest.
int64_t countOf(std::string_view digits) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // from_chars leaves n at 0 when the value does not fit. Returned as it is, an enormous minimum
  // would become 0 and hold for every file.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<int64_t>::max();
  return ec == std::errc() ? n : 0;
}

// Reads group 1 of each match, so the pattern needs a capture. Repeats are dropped after cleaning:
// `a.json` and a.json/ count as one path, kept where it first appeared.
std::vector<std::string> cleanDonePaths(const RE2& pattern, std::string_view text) {
  std::vector<std::string> out;
  for (const core::Match& m : core::findAll(pattern, text)) {
    std::string p = trimDonePath(m[1]);
    if (!p.empty() && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  }
  return out;
}

std::string extension(std::string_view path) {
  // Only the last path part is searched, so the dot of a folder does not count: v1.2/list has no
  // extension, while 网页/A.JSON gives .json with its dot.
  std::string_view name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  size_t dot = name.find_last_of('.');
  return dot == std::string_view::npos ? "" : core::text::lowerAscii(name.substr(dot));
}

// ---- JSON ----

// A copy whose object members are in name order, at every depth, for the
// writer of cell texts.
Value sortedMembers(const Value& v) {
  if (v.isArray()) {
    Value::Array a;
    for (const Value& e : v.asArray()) a.push_back(sortedMembers(e));
    return Value(std::move(a));
  }
  if (v.isObject()) {
    Value::Object o;
    for (const auto& [k, e] : v.asObject()) o.emplace_back(k, sortedMembers(e));
    // Stable, so members sharing a name keep their written order and equal input gives equal text.
    std::stable_sort(o.begin(), o.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return Value(std::move(o));
  }
  return v;
}

// Decides what counts as blank for columnEmpty: 0 and false give text and are filled, while a
// string of blanks is trimmed to nothing.
std::string cellOf(const Value& v) {
  if (v.isNull()) return "";
  if (v.isNumber()) return text::trimmed(v.asNumber().literal);
  if (v.isString()) return text::trimmed(v.asString());
  if (v.isBool()) return v.asBool() ? "true" : "false";
  if (v.isArray() && v.asArray().empty()) return "";
  if (v.isObject() && v.asObject().empty()) return "";
  return text::trimmed(core::json::write(sortedMembers(v)));
}

core::Result<std::vector<Row>> countJSONRows(std::string_view text) {
  auto parsed = core::json::parseFirstValue(core::text::trim(text));
  if (!parsed.ok()) return core::Error("不是 JSON");
  const Value& root = *parsed;
  // Points into parsed, which therefore has to live until the rows are copied out.
  const Value::Array* elements = nullptr;
  if (root.isArray()) {
    elements = &root.asArray();
  } else if (root.isObject()) {
    // The keys are tried in this order, each holding either the array itself or an object with the
    // array under "list". {"data":{"list":[1,2]}} gives two rows; in {"list":3,"rows":[4]} the
    // first key is passed over and one row is found.
    for (std::string_view key : {"list", "data", "items", "rows"}) {
      const Value* m = root.find(key);
      if (!m) continue;
      if (m->isArray()) {
        elements = &m->asArray();
      } else if (const Value* list = m->isObject() ? m->find("list") : nullptr; list && list->isArray()) {
        elements = &list->asArray();
      }
      // The first array found ends the search even when it is empty, so {"list":[],"rows":[1]}
      // counts 0 rows.
      if (elements) break;
    }
  }
  if (!elements) return core::Error("不是 JSON 数组");
  std::vector<Row> rows;
  for (const Value& e : *elements) {
    Row row;
    // An element that is no object still counts as a row, but has no columns: [1,{"a":2}] is two
    // rows, and only the second has column a.
    if (e.isObject()) {
      auto columns = std::make_shared<Columns>();
      // The position is noted before the cell is added, so it is the index that cell will get. Of
      // two members with one trimmed name, the later cell is the one read.
      for (const auto& [k, v] : e.asObject()) {
        (*columns)[text::trimmed(k)] = row.cells.size();
        row.cells.push_back(cellOf(v));
      }
      row.columns = std::move(columns);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- Markdown ----

// The columns of a header: each non-blank name, trimmed, reads the cell at
// its position; of two columns with one name the later one counts.
std::shared_ptr<const Columns> headerColumns(const std::vector<std::string>& names) {
  auto columns = std::make_shared<Columns>();
  for (size_t c = 0; c < names.size(); ++c) {
    std::string name = text::trimmed(names[c]);
    // A blank name is left out but its position still counts, so in "| 名称 | | 价格 |" the column 价格
    // reads cell 2, not 1.
    if (!name.empty()) (*columns)[std::move(name)] = c;
  }
  return columns;
}

// A data row of a table: its cells trimmed, read through the header.
Row tableRow(const std::shared_ptr<const Columns>& columns, std::vector<std::string> cells) {
  for (std::string& c : cells) c = text::trimmed(c);
  return Row{columns, std::move(cells)};
}

// The data rows of one block of "|" lines, or nullopt when it is no table
// (fewer than two lines, or no separator line second).
std::optional<std::vector<Row>> tableRows(std::vector<std::vector<std::string>>& block) {
  // The size is tested first, since block[1] exists only from two lines on.
  if (block.size() < 2 || !isMDSep(block[1])) return std::nullopt;
  const std::shared_ptr<const Columns> columns = headerColumns(block[0]);
  std::vector<Row> rows;
  for (size_t i = 2; i < block.size(); ++i) {
    // Data starts at the third line, and further separator lines are not counted: a header, a
    // separator, a row, a separator and a row make two rows.
    if (isMDSep(block[i])) continue;
    // Takes the cells out of the caller's block, which must not be read afterwards.
    rows.push_back(tableRow(columns, std::move(block[i])));
  }
  return rows;
}

// The blocks of consecutive lines that begin (trimmed) with "|", each line
// split into its cells.
std::vector<std::vector<std::vector<std::string>>> pipeBlocks(std::string_view text) {
  std::vector<std::vector<std::vector<std::string>>> blocks;
  std::vector<std::vector<std::string>> current;
  for (const std::string& line : text::split(text, "\n")) {
    if (core::text::trim(line).starts_with("|")) {
      current.push_back(splitPipeRow(line));
      continue;
    }
    // Any other line, a blank one included, closes the block, so two tables set apart each keep
    // their own header.
    if (!current.empty()) blocks.push_back(std::move(current));
    // A moved-from vector has no guaranteed content; clearing it makes it usable for the next
    // block.
    current.clear();
  }
  // Text that ends inside a table has no later line to close the block.
  if (!current.empty()) blocks.push_back(std::move(current));
  return blocks;
}

// Rows of all tables in the text are added up, so tables of 3 and 4 rows count 7. The flag tells a
// table without data rows, which is a valid count of 0, from text with no table, which is an
// error.
core::Result<std::vector<Row>> countMarkdownRows(std::string_view text) {
  std::vector<Row> rows;
  bool table = false;
  for (auto& block : pipeBlocks(text)) {
    if (auto r = tableRows(block)) {
      table = true;
      for (Row& row : *r) rows.push_back(std::move(row));
    }
  }
  if (!table) return core::Error("不是 Markdown 表");
  return rows;
}

// ---- CSV ----

bool spaceAt(std::string_view s, size_t i, size_t& next) {
  // A newline is kept out of the blanks because it ends the record; skipping it after "a," would
  // pull the next line into the same record.
  next = i;
  char32_t c = core::text::decode(s, next);
  return c != '\n' && core::text::isSpace(c);
}

// The records of comma-separated text as RFC 4180 reads them: any number of
// fields per record, blanks before a field skipped, double quotes around a
// field (a doubled quote inside standing for one), a quoted field may span
// lines, empty lines skipped. nullopt for a quote where none may stand or a
// quoted field left open.
std::optional<std::vector<std::vector<std::string>>> readCSV(std::string_view raw) {
  const std::string text = text::replaceAll(raw, "\r\n", "\n");
  // A view into the local copy, so each field is copied into its record before returning.
  const std::string_view t = text;
  std::vector<std::vector<std::string>> records;
  size_t i = 0;
  const size_t n = t.size();
  while (i < n) {
    if (t[i] == '\n') {
      ++i;
      continue;
    }
    std::vector<std::string> record;
    bool endOfRecord = false;
    // One turn reads one field. After a comma there is always another turn, even at the end of the
    // text, so "a," gives two fields, the second empty.
    while (!endOfRecord) {
      for (size_t next; i < n && spaceAt(t, i, next);) i = next;
      if (i < n && t[i] == '"') {
        std::string field;
        ++i;
        while (true) {
          if (i >= n) return std::nullopt;
          if (t[i] != '"') {
            field += t[i++];
            continue;
          }
          // Must be tested before the quote is taken as the closing one: "a""b" in quotes reads as
          // a"b.
          if (i + 1 < n && t[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          // After the closing quote only a comma, a newline or the end of the text may follow;
          // even a blank there refuses the whole text.
          if (i >= n || t[i] == '\n') {
            endOfRecord = true;
            if (i < n) ++i;
          } else if (t[i] == ',') {
            ++i;
          } else {
            return std::nullopt;
          }
          break;
        }
        record.push_back(std::move(field));
      } else {
        // An unquoted field runs to the next comma or newline and keeps trailing blanks; tableRow
        // and headerColumns trim them later.
        size_t end = t.find_first_of(",\n", i);
        if (end == std::string_view::npos) end = n;
        std::string_view field = t.substr(i, end - i);
        if (field.find('"') != std::string_view::npos) return std::nullopt;
        record.emplace_back(field);
        if (end < n && t[end] == ',') {
          i = end + 1;
        } else {
          endOfRecord = true;
          i = end < n ? end + 1 : n;
        }
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

// A line of blanks or of bare commas still makes a record in readCSV. This test keeps it from
// being taken as the header or counted as a row.
bool anyFilled(const std::vector<std::string>& record) {
  return std::any_of(record.begin(), record.end(), [](const std::string& f) { return !core::text::trim(f).empty(); });
}

core::Result<std::vector<Row>> countCSVRows(std::string_view text) {
  auto records = readCSV(text);
  if (!records) return core::Error("不是 CSV");
  std::shared_ptr<const Columns> header;
  std::vector<Row> rows;
  for (std::vector<std::string>& rec : *records) {
    if (!anyFilled(rec)) continue;
    // The first filled record is the header and is not counted. "名称,价格", "甲,3", ",", "乙," on four
    // lines give two rows, the second with a blank 价格.
    if (!header) {
      header = headerColumns(rec);
      continue;
    }
    rows.push_back(tableRow(header, std::move(rec)));
  }
  // A header alone is a table with 0 rows; a text without any filled record is refused.
  if (!header) return core::Error("不是 CSV");
  return rows;
}

// ---- files ----

// True when something that is not a folder is at `path` (links followed).
bool fileThere(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// The exact opposite of fileThere: a failed lookup, which includes a link that leads nowhere,
// counts as nothing being there.
bool folderOrNothing(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  return ec || !fs::exists(st) || fs::is_directory(st);
}

}  // namespace

// The other characters are copied byte for byte. The result never outgrows the input, since a
// full-width digit takes three bytes and its ASCII form one.
std::string normDoneDigits(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t at = pos;
    char32_t c = core::text::decode(text, pos);
    if (c >= U'０' && c <= U'９') {
      out += static_cast<char>('0' + (c - U'０'));
    } else {
      out.append(text.substr(at, pos - at));
    }
  }
  return out;
}

// The order matters: quotes go before "file:" is looked for, and backslashes are turned before
// outer slashes are cut. `file:网页\a.html\` in backticks ends as 网页/a.html, and a bare "file:" as
// "".
std::string trimDonePath(std::string_view text) {
  std::string_view t = text::trimSet(core::text::trim(text), U"`\"'「」");
  if (t.size() > 4 && t.starts_with("file:")) t.remove_prefix(5);
  std::string p = text::replaceAll(t, "\\", "/");
  return text::trimmed(text::trimSet(p, U"/"));
}

std::vector<std::string> pathsInDoneText(std::string_view text, const std::vector<std::string>& known) {
  std::vector<std::string> skip;
  // The known paths are cleaned the same way as the matches, otherwise file:a.json would not be
  // recognised as a known a.json.
  for (const std::string& k : known) skip.push_back(trimDonePath(k));
  std::vector<std::string> out;
  for (const core::Match& m : core::findAll(kMentioned, text)) {
    std::string p = trimDonePath(m[0]);
    if (p.empty() || std::find(skip.begin(), skip.end(), p) != skip.end() ||
        std::find(out.begin(), out.end(), p) != out.end()) {
      continue;
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> pathsOnItem(const WorkItem& item) {
  std::vector<std::string> out;
  auto take = [&out](std::string_view p) {
    std::string c = trimDonePath(p);
    if (!c.empty() && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(std::move(c));
  };
  // The target file goes first and is often among the targets too; without the duplicate test its
  // failures would be reported twice.
  if (!item.TargetFile.empty()) take(item.TargetFile);
  for (const auto* list : {&item.Targets, &item.Inputs, &item.Changed, &item.Refs}) {
    for (const std::string& p : *list) take(p);
  }
  return out;
}

// These extensions must agree with the branches of countDoneRows: one accepted only here would end
// as a failed check.
std::vector<std::string> dataDoneFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    std::string ext = extension(p);
    if (ext == ".json" || ext == ".md" || ext == ".markdown" || ext == ".csv") out.push_back(p);
  }
  return out;
}

core::Result<std::string> siteDonePath(std::string_view siteFolder, std::string_view path) {
  const std::string p = trimDonePath(path);
  if (core::text::trim(siteFolder).empty()) return core::Error(std::string(kNoSite));
  // Both are searched for anywhere in the path, so a plain name such as a..b.json is refused as
  // well.
  if (contains(p, "..") || p.starts_with("/") || contains(p, ":")) return core::Error(std::string(kOutside));
  const std::string root = core::path::clean(siteFolder);
  const std::string full = core::path::clean(core::path::join(root, p));
  // An empty path or "." names the site folder itself, which lacks the trailing "/" tested next.
  // Callers then find a folder, not a file.
  if (full == root) return full;
  // The slash belongs to the comparison: without it /site2/a would pass as lying inside /site.
  if (!full.starts_with(root + "/")) return core::Error(std::string(kOutside));
  // The spelling stays inside; a symbolic link on the way could still lead
  // out, so the file read is the one the resolved path names.
  auto resolved = core::confine(root, p);
  if (!resolved.ok()) return core::Error(std::string(kOutside));
  return std::move(resolved).value();
}

core::Result<std::string> readDoneFile(const std::string& fullPath) {
  // Asked before opening, so a missing file gives this plain message and not a system error.
  if (folderOrNothing(fullPath)) return core::Error("文件不存在");
  // Without blocking: a named pipe in the site must not hold the check up.
  auto fd = core::openCloexec(fullPath, O_RDONLY | O_NONBLOCK);
  if (!fd.ok()) return fd.error();
  // Closes the descriptor on each way out below, the early error returns included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{*fd};
  struct stat st {};
  // Looks at the opened descriptor, not at the path again, so the type and size are those of the
  // file being read.
  if (::fstat(*fd, &st) != 0) return core::osError("looking at " + fullPath, errno);
  if (!S_ISREG(st.st_mode)) return core::Error("文件不存在");
  // Reads at most one byte past the limit, so a file that grows after the
  // size was looked at is still refused instead of read whole.
  const std::string tooLarge = fmt::format("超过 {} 字节，不按表验收", kMaxDoneFile);
  if (static_cast<uint64_t>(st.st_size) > kMaxDoneFile) return core::Error(tooLarge);
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t got = ::read(*fd, buf, sizeof buf);
    if (got < 0) {
      // A signal interrupted the read before any byte arrived, so the call is simply repeated.
      if (errno == EINTR) continue;
      return core::osError("reading " + fullPath, errno);
    }
    if (got == 0) break;
    data.append(buf, static_cast<size_t>(got));
    if (data.size() > kMaxDoneFile) return core::Error(tooLarge);
  }
  if (!core::text::validUtf8(data)) return core::Error("不是 UTF-8 文本");
  // Left in place, the mark would stand before the first "|" or become part of the first CSV
  // column name, and that name would not be found.
  if (data.starts_with("\xEF\xBB\xBF")) data.erase(0, 3);
  return data;
}

// The extension alone picks the reader; the path is not opened here. A reader's error is returned
// as it is.
core::Result<DoneRows> countDoneRows(std::string_view path, std::string_view text) {
  const std::string ext = extension(path);
  DoneRows out;
  if (ext == ".md" || ext == ".markdown") {
    TEVAKO_ASSIGN_OR_RETURN(out.rows, countMarkdownRows(text));
    out.kind = "markdown";
  } else if (ext == ".csv") {
    TEVAKO_ASSIGN_OR_RETURN(out.rows, countCSVRows(text));
    out.kind = "csv";
  } else if (ext == ".json") {
    TEVAKO_ASSIGN_OR_RETURN(out.rows, countJSONRows(text));
    out.kind = "json";
  } else {
    return core::Error("不是 json、markdown 或 csv");
  }
  return out;
}

// Text that is not valid JSON gives "" too, so the result does not tell it from a blank value.
std::string jsonCell(std::string_view jsonValue) {
  auto v = core::json::parseValue(jsonValue);
  return v.ok() ? cellOf(*v) : "";
}

// For "| a \| b | c |" the outer bars go first, then the escaped bar is copied into the cell,
// giving "a | b" and "c". The result holds at least one cell, even for an empty line.
std::vector<std::string> splitPipeRow(std::string_view line) {
  std::string_view t = text::trimSet(core::text::trim(line), U"|");
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\\') {
      if (i + 1 < t.size()) {
        // The escaped character is one whole UTF-8 sequence.
        size_t next = i + 1;
        core::text::decode(t, next);
        cell.append(t.substr(i + 1, next - i - 1));
        // Stops on the last byte of the sequence because the loop's ++i steps past it.
        i = next - 1;
      }
    } else if (t[i] == '|') {
      cells.push_back(text::trimmed(cell));
      cell.clear();
    } else {
      cell += t[i];
    }
  }
  cells.push_back(text::trimmed(cell));
  return cells;
}

// ":---:" passes and "--" does not. An empty list would pass, but splitPipeRow does not produce
// one.
bool isMDSep(const std::vector<std::string>& cells) {
  for (const std::string& c : cells) {
    std::string_view s = text::trimSet(core::text::trim(c), U":");
    if (s.size() < 3 || s.find_first_not_of('-') != std::string_view::npos) return false;
  }
  return true;
}

bool DoneRow::has(std::string_view column) const { return columns && columns->find(column) != columns->end(); }

// The view points into this row's cells and is valid only while they stay unchanged. A table line
// shorter than its header has the column but no cell at that position, hence the bounds test.
std::string_view DoneRow::cell(std::string_view column) const {
  if (!columns) return {};
  auto at = columns->find(column);
  if (at == columns->end() || at->second >= cells.size()) return {};
  return cells[at->second];
}

std::string columnEmpty(std::string_view path, const std::vector<Row>& rows, std::string_view column) {
  // Without this a column condition would hold for a table that has no rows at all.
  if (rows.empty()) return fmt::format("{} 没有数据行，列「{}」为空", path, column);
  // One row with the column is enough to go on, since JSON objects may differ in their members; a
  // row without it then counts as blank.
  bool any = std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.has(column); });
  if (!any) return fmt::format("{} 没有列「{}」", path, column);
  // Stops at the first blank. The number counts data rows from 1, without the header: 价格 cells "3"
  // and "" name row 2.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (core::text::trim(rows[i].cell(column)).empty()) {
      return fmt::format("{} 第 {} 行列「{}」为空", path, i + 1, column);
    }
  }
  return "";
}

DoneCheck CheckDone(std::string_view siteFolder, const WorkItem& item) {
  // Digits are normalised before matching, otherwise 条数不少于 １０ would not be seen as a condition.
  const std::string text = normDoneDigits(core::text::trim(item.DoneWhen));
  const std::vector<std::string> exists = cleanDonePaths(kExists, text);
  const std::vector<std::string> absent = cleanDonePaths(kAbsent, text);
  std::vector<int64_t> minimums, exacts;
  for (const core::Match& m : core::findAll(kAtLeast, text)) minimums.push_back(countOf(m[1]));
  for (const core::Match& m : core::findAll(kExactly, text)) exacts.push_back(countOf(m[1]));
  std::vector<std::string> columns;
  for (const core::Match& m : core::findAll(kColumn, text)) {
    std::string c = text::trimmed(m[1]);
    if (!c.empty()) columns.push_back(std::move(c));
  }
  if (exists.empty() && absent.empty() && minimums.empty() && exacts.empty() && columns.empty()) {
    return {true, "无可验收条件"};
  }

  std::vector<std::string> fails;
  // Absent files first: a deletion is checked before what it should leave.
  for (const std::string& p : absent) {
    auto full = siteDonePath(siteFolder, p);
    if (!full.ok()) {
      fails.push_back(p + "：" + full.error().message());
    } else if (fileThere(*full)) {
      fails.push_back("文件还在：" + p);
    }
  }
  std::vector<std::string> found;
  for (const std::string& p : exists) {
    auto full = siteDonePath(siteFolder, p);
    if (!full.ok()) {
      fails.push_back(p + "：" + full.error().message());
    } else if (!fileThere(*full)) {
      fails.push_back("文件不存在：" + p);
    } else {
      found.push_back(p);
    }
  }

  if (!minimums.empty() || !exacts.empty() || !columns.empty()) {
    // named holds the data files the text requires, files those really there. If a.json is
    // required but missing, files is empty and named is not: the missing file is already reported
    // and no other file is counted in its place.
    const std::vector<std::string> named = dataDoneFiles(exists);
    std::vector<std::string> files = dataDoneFiles(found);
    // A data file named as existing is the one to count; only when none is
    // named are the other paths of the text, then of the item, tried.
    if (files.empty() && named.empty()) files = dataDoneFiles(pathsInDoneText(text, exists));
    if (files.empty() && named.empty()) files = dataDoneFiles(pathsOnItem(item));
    if (files.empty() && named.empty()) fails.emplace_back("有条数或列条件，但没有可核对的 json、markdown 或 csv");
    // Every chosen file must meet every count and column condition by itself; rows are not added
    // up across files. A file that cannot be read adds its failure and the loop goes on.
    for (const std::string& f : files) {
      auto full = siteDonePath(siteFolder, f);
      if (!full.ok()) {
        fails.push_back(f + "：" + full.error().message());
        continue;
      }
      auto data = readDoneFile(*full);
      if (!data.ok()) {
        fails.push_back("读不到 " + f + "：" + data.error().message());
        continue;
      }
      // Passes the path as written, not the resolved one, so a link named a.json is read as JSON
      // whatever its target is called.
      auto counted = countDoneRows(f, *data);
      if (!counted.ok()) {
        fails.push_back(f + "：" + counted.error().message());
        continue;
      }
      // Signed like the wanted counts, so the comparisons below do not mix signs.
      const int64_t n = static_cast<int64_t>(counted->rows.size());
      for (int64_t want : minimums) {
        if (n < want) fails.push_back(fmt::format("{} 条数 {}，少于 {}（{}，不含表头）", f, n, want, counted->kind));
      }
      for (int64_t want : exacts) {
        if (n != want) fails.push_back(fmt::format("{} 条数 {}，不等于 {}（{}，不含表头）", f, n, want, counted->kind));
      }
      for (const std::string& c : columns) {
        if (std::string why = columnEmpty(f, counted->rows, c); !why.empty()) fails.push_back(std::move(why));
      }
    }
  }
  if (fails.empty()) return {true, ""};
  return {false, text::join(fails, "；")};
}

bool ItemWantsAbsent(const WorkItem& item) {
  // An explicit condition decides at once, before the forbidding words are looked at.
  if (!cleanDonePaths(kAbsent, item.DoneWhen).empty()) return true;
  // The newlines keep a word from arising across the end of one text and the start of the next.
  const std::string text = item.What + "\n" + item.Goal + "\n" + item.DoneWhen;
  // Must come before the search for 删除, which each of the first two phrases contains.
  for (std::string_view no : {"不要删除", "禁止删除", "勿删"}) {
    if (contains(text, no)) return false;
  }
  bool namesSiteFile = siteWriteTarget(item.TargetFile) ||
                       std::any_of(item.Targets.begin(), item.Targets.end(),
                                   [](const std::string& t) { return siteWriteTarget(t); });
  if (!namesSiteFile) return false;
  // Lowered so that DeleteFile matches the lower-case word in the list.
  const std::string low = core::text::lower(text);
  for (std::string_view w : {"deletefile", "不存在", "无残留", "已不在", "确认消失"}) {
    if (contains(low, w)) return true;
  }
  return contains(text, "删除");
}

}  // namespace tevako::kernel::work
