/*
 * Pins down how times, identifiers and durations turn into text and back. Instants are nanosecond
 * counts from 1970, so most expectations are built from Unix seconds and compared as numbers,
 * independent of the formatter under test. Tests that read local time set the process-wide zone
 * themselves, and their fixture puts it back. The identifier tests share one running counter with
 * everything else in the process, so they work from the first number they are given rather than
 * from a fixed one.
 */
#include "core/clock.h"
#include "core/duration.h"

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace tevako::core {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::HasMessage;
using testing::IsOk;

// The nanoseconds are added even to negative seconds: at(-1, 250000000) is 0.75 s before 1970,
// which reads 23:59:59.25. The product must fit in 64 bits, so seconds beyond roughly 9.22 billion
// either way overflow.
SysTime at(int64_t unixSeconds, int64_t nanos = 0) {
  return fromUnixNanos(unixSeconds * 1000000000 + nanos);
}

constexpr int64_t k20060102 = 1136214245;  // 2006-01-02T15:04:05Z, a Monday

// Each test picks its zone; the default comes back afterwards.
class ClockTest : public ::testing::Test {
 protected:
  ~ClockTest() override { setLocalZoneForTesting(""); }
};

TEST(RFC3339, ParsesValidTexts) {
  // An offset is subtracted to reach UTC: 15:04:05+08:00 is 1136214245 - 28800 = 1136185445, and
  // -07:30 adds 27000 instead. The last two rows are the edges of the whole years that a 64-bit
  // nanosecond count can hold; 1677 and 2262 fit only in part.
  struct Row {
    const char* name;
    const char* text;
    SysTime want;
  } rows[] = {
      {"utc", "2006-01-02T15:04:05Z", at(k20060102)},
      {"lower-case t and z", "2006-01-02t15:04:05z", at(k20060102)},
      {"positive offset", "2006-01-02T15:04:05+08:00", at(1136185445)},
      {"negative half-hour offset", "2006-01-02T15:04:05-07:30", at(1136241245)},
      {"zero offset", "2006-01-02T15:04:05-00:00", at(k20060102)},
      {"one fraction digit", "2006-01-02T15:04:05.5Z", at(k20060102, 500000000)},
      {"nine fraction digits", "2006-01-02T15:04:05.000000001Z", at(k20060102, 1)},
      {"fraction with offset", "2006-01-02T23:04:05.123+08:00", at(k20060102, 123000000)},
      {"leap day", "2024-02-29T23:59:59Z", at(1709251199)},
      {"before 1970", "1969-12-31T23:59:59.25Z", at(-1, 250000000)},
      {"earliest year held", "1678-01-01T00:00:00Z", at(-9214560000)},
      {"latest year held", "2261-12-31T23:59:59Z", at(9214646399)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = parseRFC3339(row.text);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(unixNanos(*got), unixNanos(row.want));
  }
}

TEST(RFC3339, RejectsEverythingElse) {
  // `why` separates the stages: text of the wrong shape, text left over after a complete time, and
  // well-formed fields with values out of range. A leap second falls in the last group, as second
  // 60 is refused.
  struct Row {
    const char* name;
    const char* text;
    const char* why;
  } rows[] = {
      {"empty", "", "bad syntax"},
      {"missing seconds", "2006-01-02T15:04Z", "bad syntax"},
      {"two-digit year", "06-01-02T15:04:05Z", "bad syntax"},
      {"blank instead of T", "2006-01-02 15:04:05Z", "bad syntax"},
      {"no zone", "2006-01-02T15:04:05", "bad syntax"},
      {"offset without colon", "2006-01-02T15:04:05+0800", "bad syntax"},
      {"offset hours only", "2006-01-02T15:04:05+08", "bad syntax"},
      {"empty fraction", "2006-01-02T15:04:05.Z", "bad syntax"},
      {"ten fraction digits", "2006-01-02T15:04:05.0000000001Z", "bad syntax"},
      {"comma fraction", "2006-01-02T15:04:05,5Z", "bad syntax"},
      {"single-digit month", "2006-1-02T15:04:05Z", "bad syntax"},
      {"leading blank", " 2006-01-02T15:04:05Z", "bad syntax"},
      {"trailing blank", "2006-01-02T15:04:05Z ", "extra text"},
      {"two zones", "2006-01-02T15:04:05Z+08:00", "extra text"},
      {"hour 24", "2006-01-02T24:00:00Z", "hour out of range"},
      {"minute 60", "2006-01-02T15:60:05Z", "minute out of range"},
      {"second 60", "2006-12-31T23:59:60Z", "second out of range"},
      {"month 13", "2006-13-02T15:04:05Z", "month out of range"},
      {"month 0", "2006-00-02T15:04:05Z", "month out of range"},
      {"day 0", "2006-01-00T15:04:05Z", "day out of range"},
      {"31 April", "2006-04-31T15:04:05Z", "day out of range"},
      {"29 February of a common year", "2023-02-29T15:04:05Z", "day out of range"},
      {"offset hour 24", "2006-01-02T15:04:05+24:00", "offset out of range"},
      {"offset minute 60", "2006-01-02T15:04:05+08:60", "offset out of range"},
      {"year 1", "0001-01-01T00:00:00Z", "year out of range"},
      {"year 9999", "9999-12-31T23:59:59Z", "year out of range"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = parseRFC3339(row.text);
    EXPECT_THAT(got, HasMessage(HasSubstr(row.why)));
    // The message must also quote the input unchanged, which keeps stray blanks visible and shows
    // an empty text as "".
    EXPECT_THAT(got, HasMessage(HasSubstr(std::string("\"") + row.text + "\"")));
  }
}

TEST_F(ClockTest, FormatsRFC3339) {
  setLocalZoneForTesting("Asia/Shanghai");
  SysTime t = at(k20060102, 120000000);
  // The fraction is dropped unless asked for. When it is, trailing zeros go (120000000 ns becomes
  // .12), and a whole second gets no fraction or point at all.
  EXPECT_EQ(formatRFC3339UTC(t), "2006-01-02T15:04:05Z");
  EXPECT_EQ(formatRFC3339UTC(t, true), "2006-01-02T15:04:05.12Z");
  EXPECT_EQ(formatRFC3339UTC(at(k20060102), true), "2006-01-02T15:04:05Z");
  EXPECT_EQ(formatRFC3339UTC(at(-1, 1), true), "1969-12-31T23:59:59.000000001Z");
  EXPECT_EQ(formatRFC3339Local(t), "2006-01-02T23:04:05+08:00");
  EXPECT_EQ(formatRFC3339Local(t, true), "2006-01-02T23:04:05.12+08:00");

  setLocalZoneForTesting("America/St_Johns");  // -03:30 in winter
  EXPECT_EQ(formatRFC3339Local(t), "2006-01-02T11:34:05-03:30");
  // A zone with no offset is written as Z, not as +00:00.
  setLocalZoneForTesting("Etc/UTC");
  EXPECT_EQ(formatRFC3339Local(t), "2006-01-02T15:04:05Z");
}

TEST_F(ClockTest, RFC3339RoundTrips) {
  for (const char* zone : {"Asia/Shanghai", "America/St_Johns", "UTC"}) {
    setLocalZoneForTesting(zone);
    for (SysTime t : {at(k20060102, 987654321), at(-86401, 1), at(1710054000)}) {
      SCOPED_TRACE(std::string(zone) + " " + formatRFC3339UTC(t, true));
      EXPECT_EQ(*parseRFC3339(formatRFC3339Local(t, true)), t);
      EXPECT_EQ(*parseRFC3339(formatRFC3339UTC(t, true)), t);
      // Without the fraction the text holds the second at or before the instant. Floor matters for
      // the one before 1970: at(-86401, 1) must give -86401, where rounding towards zero would
      // give -86400.
      EXPECT_EQ(*parseRFC3339(formatRFC3339Local(t)), std::chrono::floor<std::chrono::seconds>(t));
    }
  }
}

TEST_F(ClockTest, LocalTexts) {
  setLocalZoneForTesting("Asia/Shanghai");
  // One nanosecond short of the next second, so any rounding up would show as 23:04:06.
  SysTime t = at(k20060102, 999999999);
  EXPECT_EQ(formatLocalMinute(t), "2006-01-02 23:04");
  EXPECT_EQ(formatLocalSecond(t), "2006-01-02 23:04:05");
  // The text has no seconds, so parsing returns the start of the minute, five seconds before the
  // 15:04:05 instant.
  EXPECT_EQ(*parseLocalMinute("2006-01-02 23:04"), at(k20060102 - 5));

  for (const char* bad : {"2006-01-02T23:04", "2006-01-02 23:04:05", "2006-01-02 24:00", "2006-02-30 10:00",
                          "06-01-02 23:04", "2006-01-02 23:4", "0001-01-01 00:00", ""}) {
    SCOPED_TRACE(bad);
    // The error shows the expected layout by example, whatever was wrong with the text.
    EXPECT_THAT(parseLocalMinute(bad), HasMessage(HasSubstr("2006-01-02 15:04")));
  }
}

TEST_F(ClockTest, LocalPartsFollowTheZone) {
  setLocalZoneForTesting("Asia/Shanghai");
  LocalParts p = localParts(at(k20060102, 42));
  // The instant is 15:04:05 UTC and Shanghai is eight hours ahead, hence hour 23 on the same day.
  // The weekday is 1 for a Monday.
  EXPECT_EQ(std::tie(p.year, p.month, p.day, p.hour, p.minute, p.second, p.weekday, p.nanos),
            std::make_tuple(2006, 1, 2, 23, 4, 5, 1, int64_t{42}));
  // 20:00 UTC on 31 December is already the new year (and a Monday) in Shanghai.
  p = localParts(at(1735689600 - 4 * 3600));
  EXPECT_EQ(std::tie(p.year, p.month, p.day, p.hour, p.weekday), std::make_tuple(2025, 1, 1, 4, 3));
}

TEST_F(ClockTest, FromLocalAcrossDaylightSaving) {
  setLocalZoneForTesting("America/New_York");
  // On 10 March 2024 New York clocks jump from 02:00 to 03:00, so 02:30 does not exist and the
  // result is the jump itself, 07:00 UTC. On 3 November 01:30 happens twice, and the first, still
  // on summer time at -04:00, is chosen: 05:30 UTC. Fields out of range carry over: February 2024
  // has 29 days, so its 31st is 2 March.
  struct Row {
    const char* name;
    int y, mo, d, h, mi;
    SysTime want;
  } rows[] = {
      {"winter", 2006, 1, 2, 10, 4, at(k20060102 - 5)},
      {"skipped 02:30 gives the change", 2024, 3, 10, 2, 30, at(1710054000)},
      {"repeated 01:30 gives the earlier", 2024, 11, 3, 1, 30, at(1730611800)},
      {"month 13 carries over", 2024, 13, 1, 0, 0, at(1735707600)},
      {"31 February carries over", 2024, 2, 31, 0, 0, *parseRFC3339("2024-03-02T00:00:00-05:00")},
      {"minute -1 is the minute before", 2024, 1, 1, 0, -1, *parseRFC3339("2023-12-31T23:59:00-05:00")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Compared as text so that a failure shows two readable times; fractions of a second are not
    // compared.
    EXPECT_EQ(formatRFC3339UTC(fromLocal(row.y, row.mo, row.d, row.h, row.mi)), formatRFC3339UTC(row.want));
  }
  // Years too far away for the nanosecond count give the end of the range on their side instead of
  // wrapping round to an unrelated date.
  EXPECT_EQ(fromLocal(30000, 1, 1, 0, 0), SysTime::max());
  EXPECT_EQ(fromLocal(1000, 1, 1, 0, 0), SysTime::min());
}

TEST(FixedClock, SaysWhatItIsTold) {
  FixedClock c(at(100));
  EXPECT_EQ(c.now(), at(100));
  // 1500 ms on top of 100 s gives 101.5 s. The set below then goes backwards, which this clock
  // allows.
  c.advance(1500ms);
  EXPECT_EQ(c.now(), at(101, 500000000));
  c.set(at(7));
  EXPECT_EQ(c.now(), at(7));
}

TEST(NewId, IsPrefixAndClockNanosWhileTheClockMovesOn) {
  // A clock behind every identifier so far gives the next number up…
  FixedClock c(at(0));
  // Earlier tests in the process may have taken identifiers already, so the first number is read
  // back, not assumed. substr(4) skips "run-".
  std::string first = newId("run", c);
  ASSERT_THAT(first, ::testing::StartsWith("run-"));
  int64_t last = std::stoll(first.substr(4));
  EXPECT_EQ(newId("run", c), "run-" + std::to_string(last + 1));
  // …and one ahead of them gives its own time.
  c.set(fromUnixNanos(last + 1000));
  // The counter is shared between prefixes: "chat" carries on from the numbers "run" used. The
  // clock is now ahead of the last one given, so its own reading is taken.
  EXPECT_EQ(newId("chat", c), "chat-" + std::to_string(last + 1000));
  c.advance(1s);
  EXPECT_EQ(newId("w", c), "w-" + std::to_string(last + 1000 + 1000000000));
}

TEST(NewId, StaysUniqueWhenTheClockStandsStillAcrossThreads) {
  // With the clock stopped, uniqueness rests on the counter alone, and four threads of 500 calls
  // must produce 2000 different texts.
  FixedClock stuck(at(k20060102));
  std::mutex mu;
  std::set<std::string> seen;  // guarded by mu
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Gathered per thread and merged at the end, so the lock is not held during newId and the
      // threads really compete inside it.
      std::vector<std::string> mine;
      for (int i = 0; i < 500; ++i) mine.push_back(newId("w", stuck));
      std::lock_guard lk(mu);
      seen.insert(mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), 2000u);
  // Nothing at or before what the system clock says is handed out twice either.
  std::string a = newId("x"), b = newId("x");
  // The numbers after "x-" are compared as integers, since text order would go wrong if their
  // lengths differed.
  EXPECT_LT(std::stoll(a.substr(2)), std::stoll(b.substr(2)));
}

TEST(FormatDuration, WritesHoursMinutesSecondsAndSmallUnits) {
  // From one second up, the larger units bring the smaller ones along even when zero, so an hour
  // is "1h0m0s", and hours never turn into days. Below a second a single unit is picked: 1500 µs
  // is "1.5ms". Fractions lose their trailing zeros, and a negative value has one sign in front of
  // the whole text.
  struct Row {
    const char* name;
    std::chrono::nanoseconds d;
    const char* want;
  } rows[] = {
      {"zero", 0ns, "0s"},
      {"whole minute", 1min, "1m0s"},
      {"two minutes", 2min, "2m0s"},
      {"seconds only", 30s, "30s"},
      {"whole hour", 1h, "1h0m0s"},
      {"mixed", 1h + 2min + 3s, "1h2m3s"},
      {"fraction of a second", 1500ms, "1.5s"},
      {"minute with fraction", 61s + 250ms, "1m1.25s"},
      {"milliseconds", 250ms, "250ms"},
      {"fractional milliseconds", 1500us, "1.5ms"},
      {"microseconds", 3us, "3µs"},
      {"nanoseconds", 7ns, "7ns"},
      {"negative", -90s, "-1m30s"},
      {"many hours", 100h, "100h0m0s"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(formatDuration(row.d), row.want);
  }
}

}  // namespace
}  // namespace tevako::core
