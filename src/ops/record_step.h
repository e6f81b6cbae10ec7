// Recording a ledger step with its archive files.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "ops/step.h"

namespace tevako::ops {

// Archive files of a step: plain file name → bytes.
using ArchiveFiles = std::map<std::string, std::string>;

// Records `step` as the next step of its run, under the ledger lock.
//
// Empty tags (session, run, work, item) take the record's own fields. The
// step is filed in the month of the run (MonthOfRun with now as fallback),
// numbered "s%05d" after the run's steps already there, and gets its
// archive folder ops/<month>/archive/<run segment>/<step> under the site
// folder, made even when `files` is empty. Each file is masked with Redact
// when it is valid UTF-8, unless its name ends ".file" or it is the
// "before.raw" of a "local" step, and written there; a content over 256 KiB,
// or one that would read back as a blob pointer, goes to the month's blob
// store with a pointer in its place (BlobHash, and WrittenRel for
// "written.body", then name it). The row is inserted with covered 0; then
// last.json (not for "cover" steps) and the work row ("open") are updated,
// best effort.
//
// Returns the completed record. Fails with kErrNoRun for a blank run tag
// (nothing written), kErrNoSite for a blank site folder, an error for a
// file name that is not a plain name, and the folder, file or database
// error otherwise; then no row exists, though files already written stay
// in the archive folder (the run's next step reuses it).
core::Result<Step> RecordStep(std::string_view site, std::string_view session,
                              std::string_view run, std::string_view work, std::string_view item,
                              Step step, const ArchiveFiles& files,
                              const core::Clock& clock = core::systemClock());

}  // namespace tevako::ops
