// Which paths are pages, and loading a page for the page tools.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::page {

// True when the path, with backslashes made "/" and lower-cased, ends in
// ".html" or ".htm".
bool isHTMLPath(std::string_view path);

// The text of the page at `path`, read through the store (so it never
// leaves the site). A path that is not a page fails with "DOM 工具只用于
// html 文件：%s"; a read error with "读不到 %s：%v".
core::Result<std::string> loadHTMLFile(std::string_view path, const localfs::Store& store);

}  // namespace tevako::kernel::tool::page
