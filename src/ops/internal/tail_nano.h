// The tail time of an identifier and the month text of an instant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace tevako::ops::internal {

// The Unix nanoseconds after the last "-" of the trimmed identifier (the
// whole text without one), or nullopt when that part is shorter than 16
// characters, holds anything but ASCII digits, or is not a positive int64.
std::optional<int64_t> tailNano(std::string_view id);

// "YYYY-MM" of `t` in the local zone.
std::string localMonth(core::SysTime t);

// True for text of the form "DDDD-DD" (four digits, "-", two digits), the
// only month names the ledger makes.
bool isMonthName(std::string_view s);

}  // namespace tevako::ops::internal
