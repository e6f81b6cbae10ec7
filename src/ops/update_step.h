// Later changes to a recorded step, by run and step number.
//
// Each takes the ledger lock and opens the run's month (MonthOfRun with now
// as fallback). An update that matches no row succeeds. Database errors are
// returned unchanged; kErrNoSite for a blank site folder.
#pragma once

#include <string_view>

#include "core/clock.h"
#include "core/error.h"

namespace tevako::ops {

// Sets the step's resource. A blank run, step or resource does nothing.
core::Status TagResource(std::string_view site, std::string_view run, std::string_view step,
                         std::string_view resource,
                         const core::Clock& clock = core::systemClock());

// Marks the step failed and irreversible, with `reason` as its uncovered
// text. A blank run or step does nothing.
core::Status MarkFailed(std::string_view site, std::string_view run, std::string_view step,
                        std::string_view reason, const core::Clock& clock = core::systemClock());

// Marks the step irreversible, with `reason`. A blank run or step does nothing.
core::Status MarkIrreversible(std::string_view site, std::string_view run, std::string_view step,
                              std::string_view reason,
                              const core::Clock& clock = core::systemClock());

// Sets the step's covered flag and uncovered reason (on with "" after a
// restore; off with the reason a restore was refused).
core::Status MarkCovered(std::string_view site, std::string_view run, std::string_view step,
                         std::string_view reason, bool covered,
                         const core::Clock& clock = core::systemClock());

}  // namespace tevako::ops
