// The line tools and what they share: loading a text file for a line tool,
// the one file a search names, findline (hits by line and column with a
// short snippet each) and the readhtml window.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::page {

// The text of a file for a line tool. Only files of text kind
// (readableFile) are read: any other fails with "按行工具只用于文本文件：%s";
// a read error of the store fails with "读不到 %s：%v". The file is read
// through the store, so it never leaves the site.
core::Result<std::string> loadLineFile(std::string_view path, const localfs::Store& store);

// The piece of `line` around a hit at 1-based character column `col` of
// `queryChars` characters: 80 characters before it and 80 after it, with
// "…" in front when the piece does not start at the line's beginning and
// after it when it ends before the line's end. A column or length that is
// not positive counts as 1.
std::string clipHitSnippet(std::string_view line, int col, int queryChars);

// The one file a search of findtext or findnode looks in: `path` as the
// dispatcher resolved it, trimmed. Errors: a blank or "*" path ("必须指定
// path 只查一个文件。…"), the store's error of Exists (a path outside the
// site), "找不到文件 %s，无法查找" for a missing file.
core::Result<std::string> oneFileTarget(std::string_view path, const localfs::Store& store);

// Hits findline reports at most.
inline constexpr size_t kFindLineHits = 40;

// The findline reply for `query` (as written, case-sensitive) in `text`:
// up to 40 hits "行 %d 列 %d: <snippet>" (columns in characters, matches
// not overlapping), with a note when it stopped at 40. A query found in no
// single line is looked for across lines and reported as one "跨行" hit
// with the line and column where it begins; nothing found is the reply
// "没有找到。". Error: "查找内容不能为空" for a blank query.
core::Result<std::string> findHTMLLines(std::string_view path, std::string_view text, std::string_view query);

// The readhtml window: readWindowByCount, naming the tool "readhtml" for a
// page and "readlines" for any other path.
core::Result<std::string> readHTMLSlice(std::string_view path, std::string_view text, std::string_view start,
                                        std::string_view count, std::string_view col);

}  // namespace tevako::kernel::tool::page
