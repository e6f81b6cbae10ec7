// Reading the time of day and the weekdays of a time job.
#pragma once

#include <set>
#include <string_view>

#include "core/error.h"

namespace tevako::localfs::internal {

struct ClockTime {
  int Hour = 0;
  int Minute = 0;

  friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

// Reads "H:M" after trimming white space. Each piece is read as a decimal
// number (leading blanks skipped, a sign allowed, anything after the digits
// ignored), so "9:5" is 09:05 and "12:30:45" is 12:30. Fails with
// "at_time 不能为空", "at_time 格式须为 HH:MM，得到 \"…\"" (no colon; the trimmed
// text quoted), "at_time 小时不合法：" + the first piece (no number or not
// 0–23) or "at_time 分钟不合法：" + the second piece (no number or not 0–59).
core::Result<ClockTime> parseClock(std::string_view atTime);

// Reads comma-separated weekday numbers (1 Monday … 7 Sunday); blank pieces
// are skipped, repeats are harmless, each piece is read as in parseClock
// ("1-5" is 1). Only the ASCII comma separates. Fails with "weekdays 须是
// 1-7，得到 \"…\"" (the trimmed piece quoted) or, when no number is left,
// "weekdays 不能为空".
core::Result<std::set<int>> parseWeekdays(std::string_view weekdays);

}  // namespace tevako::localfs::internal
