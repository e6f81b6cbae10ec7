// The readfile tool: a site text file whole up to 8000 characters, a file
// card beyond, an image by its path and size.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "kernel/tool/env.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::files {

// Reads the site file `path` (already normalised by the dispatcher) for the
// model. In order: a file held from the interrupted turn is answered without
// a read; a path that is neither text nor image fails with "只能读取文本和图
// 片"; the read budget is charged (its refusal is returned); "待办任务/清单.md"
// with a current work id reads that work's list; an image found elsewhere by
// its name is read there. A read that fails counts one verify hit and is
// answered "文件已经不在：…" (a reply, not an error). An image that holds
// page markup fails; otherwise the reply names its size. A text file comes
// back whole (and is remembered in ReadCache) up to 8000 characters, or as
// its reading copy when long inline data was replaced; larger files give a
// file card, and pages over 30000 characters only a pointer to readhtml.
core::Result<std::string> readFile(Env* e, std::string_view path, const localfs::Store& store);

}  // namespace tevako::kernel::tool::files
