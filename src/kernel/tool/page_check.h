// What a failed page check tells the undo of this turn's page saves.
#pragma once

#include "core/error.h"

namespace tevako::kernel::tool {

// The kind of a page check's failure that concerns the page it opened: the
// navigation, the scripted steps or the captures failed. Refusals, a
// browser that cannot be started and a missing browser are never of this
// kind, so that they never take back a page save that may well be sound.
inline constexpr core::ErrorKind kErrPageCheck{"页面核验失败"};

}  // namespace tevako::kernel::tool
