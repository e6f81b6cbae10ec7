// Taking local steps back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "ops/step.h"

namespace tevako::ops {

// Brings the paths of the given local steps back to their state before the
// first of them. `steps` come oldest first (ledger order); only uncovered
// steps of kind "local" count, and of those only the first per key (the
// resource, or "rename:" + from + ">" + to for a rename; a rename starts the
// count afresh, as the paths name other things after it); the kept steps are
// applied newest first:
//   - "mkdir", "create": the path is removed with everything under it;
//   - "modify", "delete": the archived bytes are written back (parents made,
//     0644; an empty folder standing at the file's place is removed first),
//     a folder is made again (a file in its place removed), an absent path
//     is removed;
//   - "rename": the new path is moved back to the old one (nothing moves
//     when the new path is gone);
//   - other actions change nothing.
// Each applied step is marked covered (a failed marking is ignored).
//
// `restored` receives the restored paths in the order applied (a rename
// reports its old path; other actions report nothing), also on failure.
// The first failure ends the restore and is returned; steps already applied
// stay applied and marked. Fails with kErrOutside for a step whose path
// cleans to one outside the site folder, kErrNoSite for a blank site.
core::Status RestoreStepsLocal(std::string_view site, const std::vector<Step>& steps,
                               std::vector<std::string>& restored,
                               const core::Clock& clock = core::systemClock());

}  // namespace tevako::ops
