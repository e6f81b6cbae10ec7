// Listing the recorded steps of a run or of a work.
#pragma once

#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "ops/step.h"

namespace tevako::ops {

// The steps of `run` (compared untrimmed) in its month, in insertion order.
// Takes the ledger lock. Database errors are returned unchanged; kErrNoSite
// for a blank site folder.
core::Result<std::vector<Step>> ListRunSteps(std::string_view site, std::string_view run,
                                             const core::Clock& clock = core::systemClock());

// The steps of the trimmed `work` (and of the trimmed `item` when that is
// not blank) from the month of the work identifier's tail time (the current
// month without one) through the current month, month by month and in
// insertion order within a month. Months without a database are passed
// over without creating one. Fails with kErrNoWork for a blank work; the
// first open or query error ends the listing. Takes the ledger lock for
// the whole listing.
core::Result<std::vector<Step>> ListWorkSteps(std::string_view site, std::string_view work,
                                              std::string_view item,
                                              const core::Clock& clock = core::systemClock());

}  // namespace tevako::ops
