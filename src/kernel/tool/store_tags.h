// The tags a store opened for a tool carries, so that every ledger step and
// file version it records can be undone with the turn, the work list or the
// work item that made it.
#pragma once

#include "kernel/tool/env.h"
#include "localfs/store.h"

namespace tevako::kernel::tool {

// With a turn id: TurnID and RunID become it, and with a dialogue state its
// SessionID and WorkID are copied. While the proof of work is armed, its
// item becomes ItemID. A null Env leaves the tags alone.
void tagStore(const Env* e, localfs::Store& store);

}  // namespace tevako::kernel::tool
