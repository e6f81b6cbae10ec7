// The session's live work list as the tools see it: read, kept, and its
// current item. The work-list tools, the capability loader and datapipe
// share these three.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/tool/env.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::tool {

// The live list of the session (the work file of State's WorkID, else its
// PendingWork JSON); the empty list without an Env or a State.
kernel::work::WorkList liveWork(const Env* e);

// Stores the list as the session's list: its id is State's WorkID when that
// is not empty, else `workID`; State's PendingWork becomes its JSON, and
// with an id the work file is saved (version 0 takes the file's revision
// plus one; an older version than the file's is refused and the error
// returned; PendingWork is set even then). Success and nothing stored
// without an Env or a State.
core::Status keepWork(Env* e, std::vector<kernel::work::WorkItem> items, int64_t version, std::string_view workID);

// The current item of liveWork, or an empty item.
kernel::work::WorkItem CurrentWork(const Env* e);

}  // namespace tevako::kernel::tool
