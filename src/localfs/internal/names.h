// Names and paths of the file operations: folder names typed by users, the
// system folders, HTML pages, and a resolved path back to its site path.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::localfs {
struct Store;
}

namespace tevako::localfs::internal {

// A folder path typed by a user: trimmed, "\" made "/", each part trimmed,
// empty and "." parts dropped, parts joined by "/". May be empty. Fails
// with kErrInvalid for a ".." part.
core::Result<std::string> cleanDir(std::string_view text);
// The path of `name` in `parent`, both through cleanDir: one of them when
// the other is empty, "parent/name" otherwise. Fails with kErrInvalid when
// both are empty, or with cleanDir's error.
core::Result<std::string> dirRel(std::string_view parent, std::string_view name);

// Exactly the top-level folders "网页", "物料", "文档", "草稿" and "待办任务".
bool systemFolder(std::string_view cleaned);
// The last element's extension is ".html" or ".htm" in any letter case.
bool htmlPage(std::string_view path);

// The site path of `absPath`, an absolute path that Store::abs returned for
// the store `s` (links resolved as far as it exists): the part after the
// resolved site folder. Fails with kErrOutside when it is not below it.
core::Result<std::string> siteRel(const Store& s, const std::string& absPath);

// The site path that `path` (any spelling Store::abs reads) names, cleaned,
// before any link is resolved. Fails with kErrOutside as abs does.
core::Result<std::string> sitePath(const Store& s, std::string_view path);

// The absolute path of the entry at `path` itself: its folder resolved as
// abs resolves it, its own name kept. A symbolic link there is what the
// caller replaces, renames or removes, never the file it leads to: the
// hidden companions of a page (its meta file) belong to the page, and
// acting through a link in their place would change a file that no check
// looked at. Fails with kErrOutside wherever abs fails.
core::Result<std::string> ownPath(const Store& s, std::string_view path);

}  // namespace tevako::localfs::internal
