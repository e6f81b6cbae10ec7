// The shared helpers of the line tools: loading a text file for a line
// tool, and the short snippet shown around a hit.
#pragma once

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

}  // namespace tevako::kernel::tool::page
