// Text helpers of work items: adding a text to a list once, cleaning an
// item's yield (progress note, changed paths, references), telling path-like
// texts, site files and record ids apart, the executor vocabulary of item
// lines and the depends marker.
//
// All are plain functions of their arguments; the tables and patterns they
// use are built once and only read, so any thread may call them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tevako::kernel::work {

// The six executors of a work item.
inline constexpr std::string_view kWhoExec = "exec";
inline constexpr std::string_view kWhoLocal = "local";
inline constexpr std::string_view kWhoAPI = "api";
inline constexpr std::string_view kWhoPaint = "paint";
inline constexpr std::string_view kWhoSchedule = "schedule";
inline constexpr std::string_view kWhoExtTool = "exttool";

// A progress note keeps at most this many characters (cut without "…").
inline constexpr size_t kProgressMax = 120;

// `list` with `text`, trimmed, appended when it is not blank and no entry
// equals it exactly (entries are compared as they stand, not trimmed).
void appendUniqueStr(std::vector<std::string>& list, std::string_view text);

// The progress note cleaned: every "-->" removed, white-space runs made one
// blank, trimmed, then at most kProgressMax characters (no "…").
std::string clipProgress(std::string_view text);
// Changed paths cleaned: backslashes to "/", trimmed of white space and then
// of "/" at both ends; empty results and repeats dropped, order kept.
std::vector<std::string> cleanWorkPaths(const std::vector<std::string>& paths);
// References cleaned: trimmed; empty results and repeats dropped, order kept.
std::vector<std::string> cleanWorkRefs(const std::vector<std::string>& refs);
// `refs` followed by one "file:" reference per changed path (the path with
// backslashes made "/", trimmed of white space and of "/" at both ends;
// empty ones skipped; no second "file:" on a path that has one). Repeats
// are left for the caller's cleaning.
std::vector<std::string> withWriteRefs(const std::vector<std::string>& changed,
                                       std::vector<std::string> refs);

// True when the text begins with "file:" or holds "/", "\" or ".".
bool workYieldPath(std::string_view text);
// True when the trimmed text begins with "file:", names one of the site's
// top folders ("网页/", "草稿/", "文档/", "物料/") or holds one of the
// extensions .html .css .js .json .md; case-sensitive.
bool looksFileTarget(std::string_view text);
// True when the trimmed text is at least 16 characters of ASCII letters,
// ASCII digits and "-" (a record id such as a UUID). Words of other scripts
// never count: a long Chinese phrase without blanks is not a record id.
bool looksUUIDTarget(std::string_view text);
// The text trimmed of white space, then of "[" "]", white space, quote
// characters and white space at both ends, and of one trailing ",".
std::string cleanWorkLine(std::string_view text);

// The executor name written in an item line: one of the six names, their
// Chinese names or aliases ("通用执行", "本地", "后台维护", "mix", …),
// compared after cleanWorkLine and lower-casing. Fails for the check agent
// ("check", "验收": it is never an item's executor) and for any other text,
// whose message quotes the text as given (cut to 20 characters).
core::Result<std::string> NormalizeWorkWho(std::string_view text);

// The item ids named by the first depends marker of the text ("depends:",
// "deps:", "after:" or "依赖", an ASCII or full-width colon, then numbers
// with or without "t" separated by "," or "，"), each lower-cased with "t"
// in front, order and repeats kept; none without a marker.
std::vector<std::string> extractDepends(std::string_view text);

// The first site page path in the text: one of the folders 草稿, 网页, 文档
// or 物料, "/", then the shortest run without white space, "|", "，", ",",
// ";" or "；" that ends in ".html" (preferred) or ".htm"; "" when none.
std::string firstPagePath(std::string_view text);
// Every site page path of the text as firstPagePath finds them, left to
// right, repeats kept.
std::vector<std::string> pagePaths(std::string_view text);
// The text with every such page path replaced by `with`.
std::string replacePagePaths(std::string_view text, std::string_view with);

}  // namespace tevako::kernel::work
