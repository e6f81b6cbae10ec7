// The sitemap tool: an overview of the whole site without any page text,
// built from the store's resource tree and page index alone.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "localfs/node.h"
#include "localfs/site_records.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::files {

// The reply of sitemap: the style summary and shared blocks when the store
// has them, then for 网页, 草稿 and 文档 the folder name and one line per file
// below it (or "（没有页面）" / "（没有文件）"), sections separated by an
// empty line; trimmed. Fails only with the error of reading the tree.
core::Result<std::string> siteMapText(const localfs::Store& store);

// The first node, depth first in tree order, whose Resource is `rel`
// exactly; null when none. Points into `nodes`.
const localfs::Node* findResource(const std::vector<localfs::Node>& nodes, std::string_view rel);

// Appends one line per file below `node` (folders contribute their files at
// their place, without a line of their own) and adds the number of files to
// `count`. Nothing for a null node.
void writeSitePages(std::string& out, const localfs::Node* node,
                    const std::map<std::string, localfs::PageIndexItem>& index, int& count);

}  // namespace tevako::kernel::tool::files
