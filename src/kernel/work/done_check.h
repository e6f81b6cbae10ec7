// Done-when checks: whether a work item's done_when condition holds against
// the site folder before the item may be settled. The planner writes the
// conditions in Chinese:
//   文件存在：网页/a.html         the file is there (and is no folder)
//   文件不存在：网页/old.html     the file is gone
//   条数不少于 10 / 条数等于 12   rows of a data file (JSON, Markdown table, CSV)
//   列不为空：价格               no data row has that column blank
// Full-width digits count as ASCII digits. Every path stays inside the site
// folder (links followed). The checks only read files: no state, no locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::work {

// A data file larger than this is not counted.
inline constexpr uint64_t kMaxDoneFile = 16 * 1024 * 1024;

struct DoneCheck {
  bool passed = false;
  std::string text;  // the failures joined by "；"; "无可验收条件" when nothing was to check
  bool operator==(const DoneCheck&) const = default;
};

// Checks every condition of the item's done_when against the site folder,
// going on after each failure so the answer names them all, in the order
// found. (true, "") when every condition holds; (true, "无可验收条件") when the
// text holds none. Never fails as an operation; changes nothing.
DoneCheck CheckDone(std::string_view siteFolder, const WorkItem& item);

// True when the item's success means that named site files are gone: its
// done_when says a file must not exist, or its task speaks of deleting
// (删除, deletefile, 不存在, …) a site file it names, and does not forbid it
// (不要删除, 禁止删除, 勿删).
bool ItemWantsAbsent(const WorkItem& item);

// ---- pieces ----

// Full-width digits ０–９ made ASCII.
std::string normDoneDigits(std::string_view text);
// A path as written, cleaned: blanks, backticks, quotes and 「」 trimmed, a
// leading "file:" dropped, backslashes made "/", outer slashes dropped.
std::string trimDonePath(std::string_view text);
// Further paths mentioned anywhere in the text (a top folder or "file:" and
// what follows, or a name ending in .json, .md, .markdown or .csv), cleaned,
// without blanks, repeats and the `known` ones, in order.
std::vector<std::string> pathsInDoneText(std::string_view text, const std::vector<std::string>& known);
// The item's target file, targets, inputs, changed paths and references,
// cleaned, without blanks and repeats, in this order.
std::vector<std::string> pathsOnItem(const WorkItem& item);
// The data files among the paths (extension .json, .md, .markdown or .csv,
// any case), in order.
std::vector<std::string> dataDoneFiles(const std::vector<std::string>& paths);
// The full path of a site path: refused with "没有站点目录" for a blank site
// folder and "路径不在站点内" for a path with "..", a leading "/" or ":", or
// one that leads out of the site folder, also through a symbolic link.
core::Result<std::string> siteDonePath(std::string_view siteFolder, std::string_view path);
// The text of a data file: "文件不存在" for a missing file or a folder, the
// size message over kMaxDoneFile, the read error, "不是 UTF-8 文本"; one
// leading byte-order mark dropped.
core::Result<std::string> readDoneFile(const std::string& fullPath);

// One data row: the cells of one table line or JSON element, and the cell
// that each column name reads. The rows of one table share their header's
// names, so a wide header with many short lines costs nothing per row.
struct DoneRow {
  std::shared_ptr<const std::map<std::string, size_t, std::less<>>> columns;
  std::vector<std::string> cells;
  // True when the row has a cell of that name; a table row has every named
  // column of its header, blank where the line is short.
  bool has(std::string_view column) const;
  // The cell of that name; "" when the row has none.
  std::string_view cell(std::string_view column) const;
};
struct DoneRows {
  std::vector<DoneRow> rows;
  std::string kind;  // "json", "markdown" or "csv"
};
// The data rows of a file's text by the path's extension; fails with
// "不是 JSON", "不是 JSON 数组", "不是 Markdown 表", "不是 CSV" or "不是 json、markdown 或 csv".
core::Result<DoneRows> countDoneRows(std::string_view path, std::string_view text);
// The cell text of one JSON value, given as JSON text: null, {} and [] are
// blank; a number its literal; a string itself; true/false; other objects
// and arrays their compact JSON with members in name order. Trimmed.
std::string jsonCell(std::string_view jsonValue);
// The cells of one Markdown table line: outer "|" dropped, split at "|"
// unless escaped with "\", each cell trimmed.
std::vector<std::string> splitPipeRow(std::string_view line);
// Every cell (colons trimmed) is three or more hyphens.
bool isMDSep(const std::vector<std::string>& cells);
// "" when every row has the column filled; otherwise the failure text.
std::string columnEmpty(std::string_view path, const std::vector<DoneRow>& rows, std::string_view column);

}  // namespace tevako::kernel::work
