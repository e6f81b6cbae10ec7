// The page node edits: replacenode puts a fragment in place of one numbered
// element of a page, deletenode removes one. The splice itself is the page
// model's; these are the tools around it: the write guards, the
// completeness check of the result, the write with its read-back, the reply
// that says the page's node ids are void, and the commit.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "kernel/tool/env.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::files {

// "已替换 <path> 节点 <id>，整页 N 字。…" with the edit note and the image
// note. Nothing is written when a guard, the page model or the
// completeness check refuses.
core::Result<std::string> replaceNode(Env* e, std::string_view path, std::string_view id,
                                      std::string_view html, const localfs::Store& store);

// "已删除 <path> 节点 <id>，整页 N 字。…", as replaceNode without a fragment.
core::Result<std::string> deleteNode(Env* e, std::string_view path, std::string_view id,
                                     const localfs::Store& store);

}  // namespace tevako::kernel::tool::files
