// The work file 清单.md: a work list as Markdown that the operator may edit
// by hand. FormatWorkMarkdown writes it; ParseWorkMarkdown reads it back,
// tolerating hand edits (bullets "- ", "* " or "*", any case of ids and
// keys, Chinese executor names, a byte-order mark, CRLF line ends, prose).
//
// The file: a fixed six-line header; "<!-- rev: N -->" and an empty line
// when the version is above 0; then "当前没有未完成项。" for an empty list, or
// per item one line
//   - [x] t1 | exec | 改首页 | depends:t0 | fails:1 | goal:… | targets:a,b …
// followed by up to three note lines "  <!-- out: … -->", "  <!-- files: …
// -->", "  <!-- refs: … -->". Every line ends with a line feed. Values are
// written on one line: carriage returns and line feeds become blanks, so a
// value can never start a line of its own (and never forge an item); in the
// key fields "|" becomes a blank too, so they cannot spill into the task.
// The depends field is written when the item has dependencies, and written
// empty ("depends:") when it has none but its task or a field still holds a
// dependency marker, which would otherwise bring one back on reading.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/work/worklist.h"

namespace tevako::kernel::work {

// The work file's name, and its old single place in a site folder.
inline constexpr std::string_view kWorkFileName = "清单.md";
inline constexpr std::string_view kLegacyWorkFile = "待办任务/清单.md";
// At most this many items are read from a file.
inline constexpr size_t kMaxFileItems = 200;

// The whole file text of the list. Never fails.
std::string FormatWorkMarkdown(const WorkList& list);

// The list that the text holds: its item lines (at most kMaxFileItems; later
// item lines and their notes are ignored) with their notes, the revision of
// the first "<!-- rev: N -->" as Version (0 without one; the largest 64-bit
// value when N is larger), an empty WorkID, and cycles repaired
// (SanitizeDAG). Lines that are neither items nor notes are skipped. Never
// fails.
WorkList ParseWorkMarkdown(std::string_view text);

// The list in the site folder's old place "待办任务/清单.md", read under the
// folder's workLock; nullopt for a blank folder or a file that cannot be
// read (its error is not passed on).
std::optional<WorkList> ReadWorkFile(std::string_view siteFolder);
// The same without the lock and without the blank-folder test.
std::optional<WorkList> readWorkFileUnlocked(std::string_view siteFolder);

// The process-wide mutex of `key`, the key cleaned as a "/" path first. The
// first use of a key makes its mutex; entries are never removed, so the
// reference stays valid for the life of the process.
std::mutex& workLock(std::string_view key);

// ---- pieces of the reader and writer, shared with the planner's lines ----

struct WorkCheck {
  std::string status;  // "pending", "done", "fail" or "cancelled"
  std::string rest;    // the line after the closing bracket, trimmed
};
// Reads the check box of one trimmed line ("- [x] …", "* [ ] …", "[!] …");
// nullopt when the line is no item line.
std::optional<WorkCheck> parseWorkCheck(std::string_view line);
// The item of an item line's rest, given its status and its position n
// (1-based, for the default id "t" + n); nullopt when the line has no task.
std::optional<WorkItem> parseWorkItemRest(std::string_view rest, std::string_view status, size_t n);
// Moves "goal:", "targets:", "done:"/"done_when:", "inputs:",
// "constraints:", "needs:" and "loaded:" segments of What (split at "|")
// into their fields; What keeps the other non-blank segments joined with
// " | ", or stays as it was when none is left.
void extractWorkMeta(WorkItem& item);
// Applies a note line ("<!-- out: … -->", "<!-- files: … -->",
// "<!-- refs: … -->") to the item; false, changing nothing, for any other
// line.
bool attachWorkNote(WorkItem& item, std::string_view line);
// The pieces between "|", trimmed, empty ones dropped.
std::vector<std::string> splitWorkFields(std::string_view text);
// The pieces between ",", "，" and ";", trimmed, empty ones dropped.
std::vector<std::string> splitWorkCSV(std::string_view text);
// Adds the names of the text (split at ",", "、", "，" and blanks, trimmed,
// lower-cased) to the list, each once.
void appendCapNames(std::vector<std::string>& list, std::string_view text);
// The text with carriage returns, line feeds and "|" made blanks.
std::string oneLine(std::string_view text);

}  // namespace tevako::kernel::work
