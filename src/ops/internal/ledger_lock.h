// The one process-wide ledger lock.
#pragma once

#include <mutex>

namespace tevako::ops::internal {

// Serialises every writer and step reader of all sites: step records, step
// listings, step updates, CloseRun, SetWorkStatus and MarkStallWritten. A
// plain mutex, not re-entrant: functions named "…Locked" expect it held and
// never take it.
std::mutex& ledgerMutex();

}  // namespace tevako::ops::internal
