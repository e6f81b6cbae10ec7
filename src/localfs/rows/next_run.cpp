// The due times of time jobs.
#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/text.h"
#include "localfs/internal/clock_text.h"
#include "localfs/schedule.h"

namespace tevako::localfs {

namespace internal {

namespace {

// The decimal number at the start of `s`: leading white space skipped, an
// optional sign, then as many digits as follow; nullopt without a digit.
// Long digit runs saturate, far outside any range a caller accepts.
std::optional<int64_t> leadingNumber(std::string_view s) {
  s = core::text::trimLeft(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  size_t i = 0;
  int64_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = std::min<int64_t>(value * 10 + (s[i] - '0'), int64_t{1} << 40);
  }
  if (i == 0) return std::nullopt;
  return negative ? -value : value;
}

bool within(const std::optional<int64_t>& n, int64_t lo, int64_t hi) {
  return n && *n >= lo && *n <= hi;
}

}  // namespace

core::Result<ClockTime> parseClock(std::string_view atTime) {
  const std::string_view text = core::text::trim(atTime);
  if (text.empty()) return core::Error("at_time 不能为空");
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return core::Error(fmt::format("at_time 格式须为 HH:MM，得到 {}", core::text::quote(text)));
  }
  const std::string_view hourText = text.substr(0, colon);
  const std::string_view minuteText = text.substr(colon + 1);
  const auto hour = leadingNumber(hourText);
  if (!within(hour, 0, 23)) return core::Error(fmt::format("at_time 小时不合法：{}", hourText));
  const auto minute = leadingNumber(minuteText);
  if (!within(minute, 0, 59)) return core::Error(fmt::format("at_time 分钟不合法：{}", minuteText));
  return ClockTime{static_cast<int>(*hour), static_cast<int>(*minute)};
}

core::Result<std::set<int>> parseWeekdays(std::string_view weekdays) {
  std::set<int> days;
  for (size_t start = 0; start <= weekdays.size();) {
    size_t comma = weekdays.find(',', start);
    if (comma == std::string_view::npos) comma = weekdays.size();
    const std::string_view piece = core::text::trim(weekdays.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    const auto day = leadingNumber(piece);
    if (!within(day, 1, 7)) {
      return core::Error(fmt::format("weekdays 须是 1-7，得到 {}", core::text::quote(piece)));
    }
    days.insert(static_cast<int>(*day));
  }
  if (days.empty()) return core::Error("weekdays 不能为空");
  return days;
}

}  // namespace internal

namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The instant of a wall time in `zone` (UTC when null). Every case reads the
// wall time with the offset of the period that begins first: for a wall
// time that happens twice that is the earlier instant, and for one that the
// zone skips it is the offset before the change, which carries the time as
// far past the change as it was meant to lie past its start.
date::sys_seconds instantOf(const date::time_zone* zone, date::local_seconds wall) {
  if (!zone) return date::sys_seconds{wall.time_since_epoch()};
  const date::local_info info = zone->get_info(wall);
  return date::sys_seconds{wall.time_since_epoch() - info.first.offset};
}

// RFC 3339 with seconds in `zone` (UTC when null), "Z" for a zero offset.
std::string formatIn(const date::time_zone* zone, date::sys_seconds t) {
  const seconds offset = zone ? zone->get_info(t).offset : seconds{0};
  const date::local_seconds wall{t.time_since_epoch() + offset};
  const date::local_days day = std::chrono::floor<days>(wall);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<seconds> clock{wall - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()),
                                unsigned(ymd.month()), unsigned(ymd.day()), clock.hours().count(),
                                clock.minutes().count(), clock.seconds().count());
  if (offset == seconds{0}) return out + "Z";
  const int64_t total = std::chrono::floor<minutes>(offset < seconds{0} ? -offset : offset).count();
  return out + fmt::format("{}{:02}:{:02}", offset < seconds{0} ? '-' : '+', total / 60, total % 60);
}

core::Result<std::string> nextInterval(const ZonedTime& now, const TimeJob& job,
                                       const date::time_zone* zone) {
  if (job.IntervalMin <= 0) return core::Error("interval 类型的 interval_min 必须大于 0");
  const auto from = std::chrono::floor<seconds>(now.get_sys_time());
  // RFC 3339 has four-digit years; a later due time could not be written.
  const date::sys_seconds last =
      date::sys_days{date::year{9999} / 12 / 31} + hours{23} + minutes{59} + seconds{59};
  if (job.IntervalMin > (last - from).count() / 60) {
    return core::Error(fmt::format("interval 类型的 interval_min 过大：{}", job.IntervalMin));
  }
  return formatIn(zone, from + minutes{job.IntervalMin});
}

}  // namespace

core::Result<std::string> NextRun(const ZonedTime& now, const TimeJob& job) {
  const date::time_zone* zone = now.get_time_zone();
  if (job.ScheduleType == "interval") return nextInterval(now, job, zone);
  const bool daily = job.ScheduleType == "daily";
  const bool weekly = job.ScheduleType == "weekly";
  const bool monthly = job.ScheduleType == "monthly";
  if (!daily && !weekly && !monthly) {
    return core::Error(fmt::format("未知的 schedule_type：{}", job.ScheduleType));
  }
  TEVAKO_ASSIGN_OR_RETURN(internal::ClockTime at, internal::parseClock(job.AtTime));
  const auto nowSys = now.get_sys_time();
  const date::local_days today = std::chrono::floor<days>(
      zone ? now.get_local_time() : date::local_time<core::SysTime::duration>{nowSys.time_since_epoch()});
  const auto atDay = [&](date::local_days day) {
    return instantOf(zone, day + hours{at.Hour} + minutes{at.Minute});
  };

  if (daily) {
    date::sys_seconds t = atDay(today);
    if (t <= nowSys) t = atDay(today + days{1});
    return formatIn(zone, t);
  }
  if (weekly) {
    TEVAKO_ASSIGN_OR_RETURN(std::set<int> set, internal::parseWeekdays(job.Weekdays));
    for (int offset = 0; offset <= 7; ++offset) {
      const date::local_days day = today + days{offset};
      const date::sys_seconds t = atDay(day);
      if (set.count(int(date::weekday{day}.iso_encoding())) && t > nowSys) return formatIn(zone, t);
    }
    return core::Error("weekly 类型在 8 天内找不到匹配的星期");
  }
  if (job.MonthDay < 1 || job.MonthDay > 31) return core::Error("month_day 必须在 1-31 之间");
  const date::year_month_day ymd{today};
  const date::year_month first = ymd.year() / ymd.month();
  for (int offset = 0; offset <= 13; ++offset) {
    const date::year_month month = first + date::months{offset};
    const unsigned last = unsigned((month / date::last).day());
    const date::day day{std::min(unsigned(job.MonthDay), last)};
    const date::sys_seconds t = atDay(date::local_days{month / day});
    if (t > nowSys) return formatIn(zone, t);
  }
  return core::Error("monthly 类型在 14 个月内找不到匹配日期");
}

}  // namespace tevako::localfs
