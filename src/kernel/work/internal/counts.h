// The four numbers every brief of a work list shows.
#pragma once

#include <string>

#include "kernel/work/worklist.h"

namespace tevako::kernel::work::internal {

// "完成 d / 失败 f / 剩余 r / 共 n" from the list's Counts.
std::string countsText(const WorkList& list);

}  // namespace tevako::kernel::work::internal
