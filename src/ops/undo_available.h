// Whether a work can still be undone.
#pragma once

#include <string_view>
#include <utility>

#include "core/clock.h"

namespace tevako::ops {

// (some step of `work` in the runs named by last.json has an archive folder,
//  at least one such folder still exists). Only the last run of each
// session is looked at. A blank work, a blank site folder, or a last.json
// that cannot be read or parsed gives (false, false); a run whose steps
// cannot be listed is skipped. Takes the ledger lock once per run.
std::pair<bool, bool> UndoAvailable(std::string_view site, std::string_view work,
                                    const core::Clock& clock = core::systemClock());

}  // namespace tevako::ops
