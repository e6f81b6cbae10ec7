// The search tools: findtext quotes each hit of a literal text in one file
// with a little context, grep lists the hits of a literal text in a file or
// a folder tree as "path:line:col snippet". Neither returns file content
// beyond its snippets, and neither reads outside the site: the folder is
// walked and every file read through the site store.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::files {

// Hits of findtext at most, and characters of context on each side.
inline constexpr int kFindTextHits = 12;
inline constexpr int kFindTextContext = 24;
// grep: hits by default and at most, files read at most, largest file read.
inline constexpr int kGrepDefaultHits = 40;
inline constexpr int kGrepMaxHits = 80;
inline constexpr int kGrepMaxFiles = 300;
inline constexpr uint64_t kGrepMaxBytes = 32ull << 20;

// The findtext reply (`path` as the dispatcher resolved it): "找到 N 处，替换时 old 用下面引号里的原文：" and one
// entry per hit (the resolved path, a line feed, the snippet), at most 12,
// or "没有找到这段原文". Errors: "原文不能为空" for a blank old; the refusal
// of an empty or "*" path; the store's error from Exists (a path outside
// the site); "找不到文件 %s，无法查找" for a missing file. A file that is not
// text, or that cannot be read, finds nothing.
core::Result<std::string> findText(std::string_view old, std::string_view path, const localfs::Store& store);

// The hit at byte `offset` of `byteLen` bytes with up to 24 characters on
// each side, in 「」.
std::string snippet(std::string_view text, size_t offset, size_t byteLen);

// The grep reply for q under the site file or folder `path` (as the
// dispatcher resolved it), with at most
// `max` hits (the raw argument: 40 when not a positive number, 80 at most).
// Errors: "查找内容不能为空", the refusal of an empty or "*" path, "没有站点
// 目录", "路径不在站点内" for a path that leaves the site (by ".." or through a
// link), "找不到 %s" for a missing path. Files are visited in byte order of
// their names, depth first; files of other kinds, links to folders, files
// over 32 MiB (counted as skipped) and unreadable files are passed over; the
// walk stops at max hits or 300 files read.
core::Result<std::string> grepLocal(std::string_view q, std::string_view path, std::string_view max,
                                    const localfs::Store& store);

// The line holding byte `offset` (clamped to the text; without its line
// feed, a carriage return before it kept) and the 1-based character column
// of the offset in it.
struct LineCol {
  std::string_view line;
  int col = 1;
};
LineCol grepLineCol(std::string_view text, size_t offset);

// 1 plus the number of line feeds before `offset` (clamped to the text).
int lineNo(std::string_view text, size_t offset);

}  // namespace tevako::kernel::tool::files
