#include "core/clock.h"
#include "core/duration.h"
#include "core/local_zone.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

namespace tevako::core {

namespace ch = std::chrono;

namespace {

class SystemClock final : public Clock {
 public:
  SysTime now() const override { return ch::system_clock::now(); }
};

// ---- the local zone -------------------------------------------------------

// Null means UTC: only when the zone database itself is unusable.
const date::time_zone* locateOrNull(const std::string& name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

const date::time_zone* resolveDefaultZone() {
  if (const char* tz = std::getenv("TZ")) {
    std::string name = tz;
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    // TZ may name a zone file rather than a zone.
    constexpr std::string_view kZoneDir = "/usr/share/zoneinfo/";
    if (name.starts_with(kZoneDir)) name.erase(0, kZoneDir.size());
    // An empty TZ means UTC to the C library; keep to that.
    if (name.empty()) name = "UTC";
    if (const date::time_zone* z = locateOrNull(name)) return z;
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return locateOrNull("UTC");
  }
}

const date::time_zone* defaultZone() {
  static const date::time_zone* const zone = resolveDefaultZone();
  return zone;
}

// Zones live in the database for the whole program, so a plain pointer is safe.
std::atomic<const date::time_zone*> gZoneOverride{nullptr};

const date::time_zone* localZone() {
  const date::time_zone* z = gZoneOverride.load(std::memory_order_acquire);
  return z ? z : defaultZone();
}

ch::seconds offsetAt(ch::sys_seconds s) {
  const date::time_zone* z = localZone();
  if (!z) return ch::seconds{0};
  return z->get_info(s).offset;
}

// ---- calendar helpers -------------------------------------------------------

// What SysTime (int64 nanoseconds) can hold, in whole seconds.
constexpr int64_t kMaxSeconds = INT64_MAX / 1000000000;
constexpr int64_t kMinSeconds = INT64_MIN / 1000000000;

struct Civil {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int64_t nanos;
  int weekday;
};

Civil civilOf(SysTime t, ch::seconds offset) {
  auto secs = ch::floor<ch::seconds>(t);
  int64_t nanos = (t - secs).count();
  auto local = secs + offset;
  auto day = ch::floor<date::days>(local);
  date::year_month_day ymd{day};
  date::hh_mm_ss hms{local - day};
  return Civil{int(ymd.year()),          int(unsigned(ymd.month())), int(unsigned(ymd.day())),
               int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()),
               nanos,                    int(date::weekday{day}.c_encoding())};
}

std::string dateTime(const Civil& c, char dateSep, char between) {
  return fmt::format("{:04d}{}{:02d}{}{:02d}{}{:02d}:{:02d}:{:02d}", c.year, dateSep, c.month,
                     dateSep, c.day, between, c.hour, c.minute, c.second);
}

void appendFraction(std::string& out, int64_t nanos) {
  if (nanos == 0) return;
  std::string digits = fmt::format("{:09d}", nanos);
  while (digits.back() == '0') digits.pop_back();
  out += '.';
  out += digits;
}

std::string rfc3339(SysTime t, ch::seconds offset, bool fraction) {
  Civil c = civilOf(t, offset);
  std::string out = dateTime(c, '-', 'T');
  if (fraction) appendFraction(out, c.nanos);
  if (offset.count() == 0) {
    out += 'Z';
  } else {
    // RFC 3339 has no seconds in offsets; historic offsets with seconds lose them.
    int64_t mins = offset.count() / 60;
    char sign = mins < 0 ? '-' : '+';
    if (mins < 0) mins = -mins;
    out += fmt::format("{}{:02d}:{:02d}", sign, mins / 60, mins % 60);
  }
  return out;
}

// Days since 1970-01-01 of a proleptic Gregorian date whose fields are valid.
int64_t daysFromCivil(int year, int month, int day) {
  return date::sys_days{date::year{year} / date::month{unsigned(month)} / date::day{unsigned(day)}}
      .time_since_epoch()
      .count();
}

bool validDate(int year, int month, int day) {
  return date::year_month_day{date::year{year}, date::month{unsigned(month)}, date::day{unsigned(day)}}
      .ok();
}

// A strict reader of fixed-width fields.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool digits(int n, int& out) {
    if (s_.size() - i_ < size_t(n)) return false;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      char c = s_[i_ + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i_ += n;
    out = v;
    return true;
  }
  bool lit(char c) { return accept([c](char x) { return x == c; }); }
  template <class P>
  bool accept(P pred) {
    if (i_ < s_.size() && pred(s_[i_])) {
      ++i_;
      return true;
    }
    return false;
  }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool atEnd() const { return i_ == s_.size(); }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

Error timeError(std::string_view text, std::string_view layout, std::string_view why) {
  return Error(fmt::format("parsing time {:?} as {}: {}", text, layout, why));
}

constexpr std::string_view kRFC3339 = "RFC 3339";
constexpr std::string_view kLocalMinute = "\"2006-01-02 15:04\"";

// Checks the wall-clock fields shared by both layouts; empty when valid.
std::string_view fieldProblem(int year, int month, int day, int hour, int minute, int second) {
  if (month < 1 || month > 12) return "month out of range";
  if (day < 1 || !validDate(year, month, day)) return "day out of range";
  if (hour > 23) return "hour out of range";
  if (minute > 59) return "minute out of range";
  if (second > 59) return "second out of range";
  return {};
}

SysTime clampedFromSeconds(__int128 secs, int64_t nanos) {
  if (secs > kMaxSeconds - 1) return SysTime::max();
  if (secs < kMinSeconds + 1) return SysTime::min();
  return SysTime{ch::nanoseconds{int64_t(secs) * 1000000000 + nanos}};
}

}  // namespace

const Clock& systemClock() {
  static const Clock* const clock = new SystemClock;  // never destroyed: used until exit
  return *clock;
}

FixedClock::FixedClock(SysTime t) : ns_(unixNanos(t)) {}
SysTime FixedClock::now() const { return fromUnixNanos(ns_.load()); }
void FixedClock::set(SysTime t) { ns_.store(unixNanos(t)); }
void FixedClock::advance(ch::nanoseconds d) { ns_.fetch_add(d.count()); }

void setLocalZoneForTesting(std::string_view ianaName) {
  if (ianaName.empty()) {
    gZoneOverride.store(nullptr, std::memory_order_release);
    return;
  }
  const date::time_zone* z = locateOrNull(std::string(ianaName));
  if (!z) {
    // A test naming a zone that does not exist is a bug in the test.
    std::fprintf(stderr, "setLocalZoneForTesting: unknown time zone %.*s\n", int(ianaName.size()),
                 ianaName.data());
    std::abort();
  }
  gZoneOverride.store(z, std::memory_order_release);
}

const date::time_zone* localTimeZone() { return localZone(); }

std::string formatRFC3339UTC(SysTime t, bool fraction) { return rfc3339(t, ch::seconds{0}, fraction); }

std::string formatRFC3339Local(SysTime t, bool fraction) {
  return rfc3339(t, offsetAt(ch::floor<ch::seconds>(t)), fraction);
}

Result<SysTime> parseRFC3339(std::string_view text) {
  Scanner sc(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!(sc.digits(4, year) && sc.lit('-') && sc.digits(2, month) && sc.lit('-') && sc.digits(2, day) &&
        sc.accept([](char c) { return c == 'T' || c == 't'; }) && sc.digits(2, hour) && sc.lit(':') &&
        sc.digits(2, minute) && sc.lit(':') && sc.digits(2, second))) {
    return timeError(text, kRFC3339, "bad syntax");
  }
  int64_t nanos = 0;
  if (sc.lit('.')) {
    int n = 0;
    int64_t scale = 100000000;
    for (int d; n < 9 && sc.digits(1, d); ++n, scale /= 10) nanos += d * scale;
    if (n == 0) return timeError(text, kRFC3339, "bad syntax");
  }
  int offsetSeconds = 0;
  if (!sc.accept([](char c) { return c == 'Z' || c == 'z'; })) {
    char sign = sc.peek();
    int oh, om;
    if (!((sc.lit('+') || sc.lit('-')) && sc.digits(2, oh) && sc.lit(':') && sc.digits(2, om))) {
      return timeError(text, kRFC3339, "bad syntax");
    }
    if (oh > 23 || om > 59) return timeError(text, kRFC3339, "time zone offset out of range");
    offsetSeconds = (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  }
  if (!sc.atEnd()) return timeError(text, kRFC3339, "extra text after the time");
  if (auto why = fieldProblem(year, month, day, hour, minute, second); !why.empty()) {
    return timeError(text, kRFC3339, why);
  }
  __int128 secs = __int128(daysFromCivil(year, month, day)) * 86400 + hour * 3600 + minute * 60 +
                  second - offsetSeconds;
  // Keep one second of room so adding the fraction cannot overflow.
  if (secs > kMaxSeconds - 1 || secs < kMinSeconds + 1) {
    return timeError(text, kRFC3339, "year out of range");
  }
  return SysTime{ch::nanoseconds{int64_t(secs) * 1000000000 + nanos}};
}

std::string formatLocalMinute(SysTime t) {
  Civil c = civilOf(t, offsetAt(ch::floor<ch::seconds>(t)));
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute);
}

Result<SysTime> parseLocalMinute(std::string_view text) {
  Scanner sc(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  if (!(sc.digits(4, year) && sc.lit('-') && sc.digits(2, month) && sc.lit('-') && sc.digits(2, day) &&
        sc.lit(' ') && sc.digits(2, hour) && sc.lit(':') && sc.digits(2, minute) && sc.atEnd())) {
    return timeError(text, kLocalMinute, "bad syntax");
  }
  if (auto why = fieldProblem(year, month, day, hour, minute, 0); !why.empty()) {
    return timeError(text, kLocalMinute, why);
  }
  // fromLocal clamps; a stored text must not silently become another time.
  if (year < 1678 || year > 2261) return timeError(text, kLocalMinute, "year out of range");
  return fromLocal(year, month, day, hour, minute, 0);
}

std::string formatLocalSecond(SysTime t) {
  return dateTime(civilOf(t, offsetAt(ch::floor<ch::seconds>(t))), '-', ' ');
}

LocalParts localParts(SysTime t) {
  Civil c = civilOf(t, offsetAt(ch::floor<ch::seconds>(t)));
  return LocalParts{c.year, c.month, c.day, c.hour, c.minute, c.second, c.weekday, c.nanos};
}

SysTime fromLocal(int year, int month, int day, int hour, int minute, int second) {
  // Carry months into years first so the calendar only sees valid months.
  int64_t m0 = int64_t(month) - 1;
  int64_t y = int64_t(year) + (m0 >= 0 ? m0 / 12 : -((-m0 + 11) / 12));
  int64_t m = m0 - (y - year) * 12 + 1;
  // The calendar handles years up to ±32767; anything near that is far
  // beyond SysTime anyway.
  if (y > 30000) return SysTime::max();
  if (y < -30000) return SysTime::min();
  __int128 local = (__int128(daysFromCivil(int(y), int(m), 1)) + day - 1) * 86400 +
                   __int128(hour) * 3600 + __int128(minute) * 60 + second;
  // Outside SysTime (with a day of room for the offset) the zone rules do not matter.
  if (local > kMaxSeconds - 86400) return clampedFromSeconds(local, 0);
  if (local < kMinSeconds + 86400) return clampedFromSeconds(local, 0);

  date::local_seconds ls{ch::seconds{int64_t(local)}};
  const date::time_zone* z = localZone();
  if (!z) return clampedFromSeconds(local, 0);
  date::local_info info = z->get_info(ls);
  switch (info.result) {
    case date::local_info::nonexistent:
      // Skipped wall time: the moment the clocks jumped.
      return clampedFromSeconds(info.first.end.time_since_epoch().count(), 0);
    case date::local_info::ambiguous:
      // Repeated wall time: `first` is the period before the change, the earlier instant.
    case date::local_info::unique:
    default:
      return clampedFromSeconds(local - info.first.offset.count(), 0);
  }
}

namespace {

// `whole` followed by the first `digits` digits of `frac` with trailing
// zeros dropped (no point when nothing is left).
std::string withFraction(uint64_t whole, uint64_t frac, int digits) {
  std::string out = std::to_string(whole);
  std::string f = fmt::format("{:0{}}", frac, digits);
  while (!f.empty() && f.back() == '0') f.pop_back();
  if (!f.empty()) out += "." + f;
  return out;
}

}  // namespace

std::string formatDuration(ch::nanoseconds d) {
  // Unsigned, so the most negative duration has a magnitude too.
  bool negative = d.count() < 0;
  uint64_t n = negative ? 0 - static_cast<uint64_t>(d.count()) : static_cast<uint64_t>(d.count());
  std::string out;
  if (n == 0) return "0s";
  if (n < 1000) {
    out = std::to_string(n) + "ns";
  } else if (n < 1000000) {
    out = withFraction(n / 1000, n % 1000, 3) + "µs";
  } else if (n < 1000000000) {
    out = withFraction(n / 1000000, n % 1000000, 6) + "ms";
  } else {
    uint64_t secs = n / 1000000000;
    std::string s = withFraction(secs % 60, n % 1000000000, 9) + "s";
    uint64_t mins = secs / 60;
    if (mins > 0) {
      s = std::to_string(mins % 60) + "m" + s;
      if (mins / 60 > 0) s = std::to_string(mins / 60) + "h" + s;
    }
    out = std::move(s);
  }
  return negative ? "-" + out : out;
}

int64_t unixNanos(SysTime t) { return ch::duration_cast<ch::nanoseconds>(t.time_since_epoch()).count(); }

SysTime fromUnixNanos(int64_t ns) { return SysTime{ch::nanoseconds{ns}}; }

std::string newId(std::string_view prefix, const Clock& clock) {
  // One counter for the whole process, whatever clock is passed: identifiers
  // of different prefixes may share a table.
  static std::atomic<int64_t> last{INT64_MIN};
  int64_t now = unixNanos(clock.now());
  int64_t prev = last.load();
  int64_t next;
  do {
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next));
  return fmt::format("{}-{}", prefix, next);
}

}  // namespace tevako::core
