// Identifiers that tag everything the ledger stores, and the month a run is
// filed under.
//
// Every identifier is a prefix followed by Unix nanoseconds ("run-1765…").
// The tail after the last "-" counts as a time only when it has at least 16
// ASCII digits and reads as a positive 64-bit number; "run-123" has none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace tevako::ops {

// "chat-" + now. Never fails.
std::string NewChatSession(const core::Clock& clock = core::systemClock());
// "run-" + now. Never fails.
std::string NewRunID(const core::Clock& clock = core::systemClock());
// With `job` on: "j-" + job number + "-" + now; else "w-" + now (the job
// number is then ignored). Never fails.
std::string NewWorkID(bool job, int64_t jobNumber, const core::Clock& clock = core::systemClock());
// "job-" + job number + "-" + nanos; nanos 0 means now. Never fails.
std::string NewJobSession(int64_t jobNumber, int64_t nanos,
                          const core::Clock& clock = core::systemClock());

// The calendar month (local zone) of the identifier's tail time as
// "YYYY-MM"; an identifier without a tail time gets the month of
// `fallback`, or of the system clock's now when `fallback` is the zero time.
std::string MonthOfRun(std::string_view id, core::SysTime fallback);

// True when the trimmed identifier begins "job-" or "j-" (a scheduled job's).
bool JobPrefixed(std::string_view id);

}  // namespace tevako::ops
