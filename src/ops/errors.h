// The errors of the operation ledger that callers test by identity.
#pragma once

#include "core/confine.h"
#include "core/error.h"

namespace tevako::ops {

// Opening a month database without a site folder.
inline constexpr core::ErrorKind kErrNoSite{"没有站点目录"};
// Recording a step without a run tag; nothing is written.
inline constexpr core::ErrorKind kErrNoRun{"缺少 run_id，不能记步"};
// Listing the steps of a work without a work identifier.
inline constexpr core::ErrorKind kErrNoWork{"没有 work_id"};
// A path handed to the capture or found in a step that leaves the site
// folder, by ".." or through a symbolic link (core::confine). Nothing is
// read, written or removed for it.
inline constexpr const core::ErrorKind& kErrOutside = core::kErrOutside;

}  // namespace tevako::ops
