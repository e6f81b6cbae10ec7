// When a time job is next due.
#pragma once

#include <string>

#include <date/tz.h>

#include "core/clock.h"
#include "core/error.h"
#include "localfs/rows.h"

namespace tevako::localfs {

// A point in time together with the zone whose calendar it is read in.
using ZonedTime = date::zoned_time<core::SysTime::duration>;

// The first due time of `job` strictly after `now` (a time equal to now has
// passed), as RFC 3339 with seconds and no fraction, written in now's zone
// with the offset that zone has at that time ("Z" for a zero offset).
//
// "interval" adds IntervalMin minutes to now, keeping its seconds. The other
// types take the time of day in AtTime on the calendar of now's zone:
// "daily" today or else tomorrow; "weekly" the first of the next eight days
// whose weekday (1 Monday … 7 Sunday) is in Weekdays; "monthly" day MonthDay
// of this month or one of the next thirteen, the month's last day when it
// is shorter. A wall time that the zone skips (clocks turned forward) is
// read with the offset before the change, so it lands as far past the
// change as it was meant to be (02:30 in a gap from 02:00 to 03:00 is
// 03:30); a wall time that happens twice is the earlier one. ScheduleType is
// compared exactly.
//
// Fails, touching nothing, with the text of the fault: "interval 类型的
// interval_min 必须大于 0", "interval 类型的 interval_min 过大：N" (past the
// year 9999), the AtTime and Weekdays texts of parseClock and parseWeekdays
// (internal/clock_text.h), "weekly 类型在 8 天内找不到匹配的星期", "month_day
// 必须在 1-31 之间", "monthly 类型在 14 个月内找不到匹配日期" or "未知的
// schedule_type：" + the type.
core::Result<std::string> NextRun(const ZonedTime& now, const TimeJob& job);

}  // namespace tevako::localfs
