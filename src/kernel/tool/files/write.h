// The whole-file write tools: writefile (create or overwrite one site file)
// and writedraft (a new draft page under "草稿").
//
// Both run the write guards of write_guard.h in a fixed order, write through
// the store (lock guard, ledger step, version), read the file back, fill
// image placeholders, and end in commitHTMLWrite, whose page checks may
// fail the call after the file landed (guard::ErrWriteCheck).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "kernel/tool/env.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::files {

// writefile on a path the dispatcher already normalised. "已写入 <path>，共
// N 字" (N the characters read back), with the image fill's note on a line
// of its own. Nothing is written when a guard refuses.
core::Result<std::string> writeFile(Env* e, std::string_view path, std::string_view content,
                                    std::string_view overwrite, const localfs::Store& store);

// writedraft: the content as "草稿/<safe title>.html" (or "-新.html" when
// taken). "已写入草稿 <path>，共 N 字", with the image note.
core::Result<std::string> writeDraft(Env* e, std::string_view title, std::string_view content,
                                     const localfs::Store& store);

}  // namespace tevako::kernel::tool::files
