// A read-only look at the work list bound to the session: an overview of
// the list and its folder (ListWork), and one file of that folder by its
// kind (ReadWork). The texts call them "listwork" and "readwork" with the
// arguments kind and item; no agent is offered them as tools.
//
// The bound work id is the session's WorkID, trimmed, else that of the live
// list. Everything stays inside the work folder: item names are made safe
// as the engine names item folders, and links do not lead out of the site.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::work {

// At most this many entries in the file list of ListWork.
inline constexpr size_t kWorkFilesShown = 80;
// At most this many characters of one file from ReadWork.
inline constexpr size_t kWorkFileChars = 12000;

// The overview: the work id with the paths of its list, progress and
// breakpoint files, one line per item, and the files of the work folder.
// Fails with "没有会话，不能查看工作单" without an Env or a State.
core::Result<std::string> ListWork(const Env* e);

// The text of one work file: kind "清单", "进度" or "断点" of the work
// folder, or "状态", "总结" or "对话" of the item's folder (the context log
// through the artifact reader, a section at a time). At most
// kWorkFileChars characters, with a note where the rest is.
core::Result<std::string> ReadWork(Env* e, std::string_view kind, std::string_view item);

// The entries of the work folder, walked depth first in lexical order,
// each as a site-relative path: files, and "spill" folders (with a closing
// "/", not entered). At most kWorkFilesShown; unreadable entries and a
// missing folder are left out silently.
std::vector<std::string> listWorkFiles(std::string_view siteFolder, std::string_view workID);

// The site-relative path of a work file by its kind, or the error naming
// what is wrong (an unknown kind, a kind that needs an item without one).
core::Result<std::string> workFileRel(std::string_view workID, std::string_view kind, std::string_view item);

}  // namespace tevako::kernel::tool::work
