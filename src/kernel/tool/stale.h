// What the local file tools tell long-term memory when a path changes
// under it, and the one form of a path in the step records of a turn.
//
// A remembered experience that names a renamed or deleted file would send
// a later turn to a file that is no longer there; such experiences are
// marked stale so that recall ranks them down and shows them as possibly
// out of date.
#pragma once

#include <string>
#include <string_view>

#include "kernel/tool/env.h"

namespace tevako::kernel::tool {

// A path as the step records and stale marks compare it: trimmed,
// backslashes made "/", every leading "./" removed, "/" trimmed from both
// ends; a lone "." becomes "". Never fails.
std::string stepPath(std::string_view text);

// Marks stale the experiences that mention `resolved` as given and, when
// stepPath(`wrote`) is not empty and differs from stepPath(`resolved`),
// those that mention stepPath(`wrote`) too, through the memory handle of
// the Env (mem). Reports nothing; a null Env or a store that cannot be
// opened changes nothing.
void markStale(const Env* e, std::string_view wrote, std::string_view resolved);

}  // namespace tevako::kernel::tool
