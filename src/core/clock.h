// Wall-clock time, RFC 3339 and local-time texts, zone arithmetic, identifiers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::core {

using SysTime = std::chrono::system_clock::time_point;  // nanosecond precision on Linux

// The source of "now" for code that depends on it; tests fix it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime now() const = 0;
};

// The real system clock (a process-wide instance, never destroyed).
const Clock& systemClock();

// A clock that says what it is told; safe to read and set from several threads.
class FixedClock : public Clock {
 public:
  explicit FixedClock(SysTime t);
  SysTime now() const override;
  void set(SysTime t);
  void advance(std::chrono::nanoseconds d);
 private:
  std::atomic<int64_t> ns_;
};

// The zone used for local texts: TZ when set, else the system's zone.
// Tests may override it process-wide ("" restores the default).
void setLocalZoneForTesting(std::string_view ianaName);

// RFC 3339 in UTC: "2006-01-02T15:04:05Z", with `fraction` the nanoseconds
// trimmed of trailing zeros ("…05.123Z") when not zero.
std::string formatRFC3339UTC(SysTime t, bool fraction = false);
// RFC 3339 in local time with its offset: "2006-01-02T15:04:05+08:00"; an
// offset of zero is written "Z".
std::string formatRFC3339Local(SysTime t, bool fraction = false);
// Strict RFC 3339: date "T" (or "t") time, optional fraction of 1–9 digits,
// "Z"/"z" or ±hh:mm. Anything else (missing seconds, two-digit years, hour
// 24, second 60, 31 April, offsets beyond ±23:59, blanks) is an error naming
// the text, as is an instant outside what SysTime holds (years 1678–2261).
Result<SysTime> parseRFC3339(std::string_view text);

// Local time to the minute: "2006-01-02 15:04".
std::string formatLocalMinute(SysTime t);
// Parses exactly "2006-01-02 15:04" as local time (see fromLocal for gaps
// and overlaps); anything else is an error naming the text.
Result<SysTime> parseLocalMinute(std::string_view text);
// Local time with seconds: "2006-01-02 15:04:05".
std::string formatLocalSecond(SysTime t);

// Broken-down local time of `t` in the local zone.
struct LocalParts {
  int year, month, day, hour, minute, second, weekday;  // weekday 0 = Sunday
  int64_t nanos;
};
LocalParts localParts(SysTime t);
// The instant of a local wall time in the local zone. A wall time that
// happens twice (clocks turned back) gives the earlier instant; one that is
// skipped (clocks turned forward) gives the instant of the change. Fields out
// of their range carry over (month 13 is January of the next year, 31
// February is early March, minute -1 the minute before); results beyond what
// SysTime holds are clamped to its limits.
SysTime fromLocal(int year, int month, int day, int hour, int minute, int second = 0);

// Unix nanoseconds of `t`.
int64_t unixNanos(SysTime t);
SysTime fromUnixNanos(int64_t ns);

// "prefix-<unix ns>", unique within the process: when the clock has not moved
// on since the last identifier, the number is bumped past it.
std::string newId(std::string_view prefix, const Clock& clock = systemClock());

}  // namespace tevako::core
