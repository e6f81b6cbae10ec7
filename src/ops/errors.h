// The errors of the operation ledger that callers test by identity.
#pragma once

#include "core/error.h"

namespace tevako::ops {

// Opening a month database without a site folder.
inline constexpr core::ErrorKind kErrNoSite{"没有站点目录"};
// Recording a step without a run tag; nothing is written.
inline constexpr core::ErrorKind kErrNoRun{"缺少 run_id，不能记步"};
// Listing the steps of a work without a work identifier.
inline constexpr core::ErrorKind kErrNoWork{"没有 work_id"};
// A path handed to the capture or found in a step that, once cleaned, leaves
// the site folder ("..", an absolute path). Nothing is read, written or
// removed for it.
inline constexpr core::ErrorKind kErrOutside{"不能读写当前站点以外的路径"};

}  // namespace tevako::ops
