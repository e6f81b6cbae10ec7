// Housekeeping of a site's ledger and day logs.
#pragma once

#include <string_view>

#include "core/clock.h"

namespace tevako::ops {

// Removes the day logs in <site>/logo/run and <site>/logo/model whose name
// (less ".jsonl") is a date YYYY-MM-DD whose midnight UTC lies more than 14
// days before `now`, and every month of <site>/ops older than six calendar
// months before `now` (local time) that has no open work: its database with
// its "-wal" and "-shm" files and its folder of archive and blobs. A zero
// `now` means the system clock's now. Reports nothing; single failures are
// skipped, and a month whose database cannot be read stays whole. A blank
// site folder does nothing. Takes no lock.
void Prune(std::string_view site, core::SysTime now);

}  // namespace tevako::ops
