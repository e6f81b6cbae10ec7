// Counters of work lists that only grow. A revision or count read from a
// hand-edited file may already stand at the largest 64-bit value (a number
// too long for it reads as that value), so they stop there instead of
// running over.
#pragma once

#include <cstdint>
#include <limits>

namespace tevako::kernel::work {

// `v` raised by one, but never past the largest value.
inline int64_t plusOne(int64_t v) { return v < std::numeric_limits<int64_t>::max() ? v + 1 : v; }
inline void bump(int64_t& v) { v = plusOne(v); }

}  // namespace tevako::kernel::work
