// Runs and works of the ledger: closing runs, work status, the runs that
// never ended, the last run of a session, and whether a month has open work.
//
// Every function takes the site folder first. Each one that opens a month
// database fails with kErrNoSite for a blank site folder and returns
// database errors unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "ops/step.h"

namespace tevako::ops {

// Sets the run's status to "closed" in the month of the run (the current
// month for an identifier without a tail time). A blank run is a success
// that does nothing. Takes the ledger lock.
core::Status CloseRun(std::string_view site, std::string_view run,
                      const core::Clock& clock = core::systemClock());

// Marks the run's stall note as written and closes it. Takes the ledger lock.
core::Status MarkStallWritten(std::string_view site, std::string_view run,
                              const core::Clock& clock = core::systemClock());

// Writes the status ("" means "open") and goal (kept when empty) of a work
// in the month of `refRun`, or of `run` when `refRun` is empty, or the
// current month when both are. An empty work identifier is a success that
// does nothing. Takes the ledger lock.
core::Status SetWorkStatus(std::string_view site, std::string_view run, std::string_view status,
                           std::string_view goal, std::string_view session,
                           std::string_view refRun, std::string_view work, std::string_view item,
                           const core::Clock& clock = core::systemClock());

// The runs named in last.json whose row says "open" with no stall note
// written, each once, in no fixed order; only SessionID, RunID, WorkID and
// ItemID are filled. A missing or unparsable last.json gives an empty list;
// other read failures are returned. A run whose month cannot be opened or
// read is skipped. Takes no lock.
core::Result<std::vector<Step>> OpenRuns(std::string_view site,
                                         const core::Clock& clock = core::systemClock());

// The last run of `session` (empty with `foregroundOnly` when it is a job
// identifier), or without a session the newest run by tail time over all
// sessions (with `foregroundOnly`, skipping job sessions and job runs).
// When last.json is behind (names no run, or an older one, than the newest
// run with a step of its own in the newest month database that has one),
// that run is the answer: a writer killed between a step's commit and the
// pointer's update leaves the pointer behind. "" when nothing is filed;
// read failures of last.json other than a missing or unparsable file are
// returned. Takes no lock.
core::Result<std::string> LastRun(std::string_view site, std::string_view session,
                                  bool foregroundOnly);

// Whether <site>/ops/<month>.db has a work with status "open". A month
// without a database gives false; a failure to look at the file, to open it
// or to query gives false with that error. Takes no lock.
core::Result<bool> MonthHasOpenWork(std::string_view site, std::string_view month);

}  // namespace tevako::ops
