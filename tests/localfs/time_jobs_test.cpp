/*
 * Covers time jobs in two parts: the rows a Store keeps for them, and the computation of the next
 * due time. The row test adds, changes and deletes jobs through store_ and compares whole TimeJob
 * values. The NextRun tests need no site: they pass in a moment, a time zone and a job made by the
 * helpers below, so their results do not hang on the machine's clock or zone.
 */
#include "core/clock.h"
#include "localfs/errors.h"
#include "localfs/internal/clock_text.h"
#include "localfs/schedule.h"
#include "rows_fixture.h"

namespace tevako::localfs {
namespace {

using ::testing::HasSubstr;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

using LocalfsTimeJobTest = RowsTest;

TEST_F(LocalfsTimeJobTest, JobsRoundTripAndRecordRuns) {
  // The values follow the field order of TimeJob. The leading 0 is the ID, which is known only
  // after AddTimeJob returns it.
  TimeJob weekly{0,    "周报", "写周报", "weekly", 0, "09:00", "1,3,5", 0, true,
                 "2025-03-07T09:00:00+08:00", "", "", "2025-03-05 10:00"};
  TimeJob off{0, "巡检", "检查死链", "interval", 30, "", "", 0, false, "", "", "", ""};
  auto a = store_.AddTimeJob(weekly);
  auto b = store_.AddTimeJob(off);
  ASSERT_THAT(a, IsOk());
  ASSERT_THAT(b, IsOk());
  // The returned IDs are copied back so that the listed jobs can be compared as whole values. The
  // list is expected in the order the jobs were added.
  weekly.ID = *a;
  off.ID = *b;
  auto jobs = store_.ListTimeJobs();
  ASSERT_THAT(jobs, IsOk());
  EXPECT_EQ(*jobs, (std::vector<TimeJob>{weekly, off}));
  // These three columns are read by SQL because they have their own readers and setters. A new job
  // starts with all of them empty, which prints as two bare separators.
  EXPECT_EQ(rows("SELECT resume_work, resume_pending, close_hint FROM time_jobs WHERE id = " +
                 std::to_string(*a)),
            "||");

  ASSERT_THAT(store_.SetTimeJobEnabled(*a, false), IsOk());
  ASSERT_THAT(store_.SetTimeJobEnabled(*b, true), IsOk());
  // One call records a finished run and its follow-up: the time of the run, its result, then the
  // next due time. The expected copy is changed in the same fields below, and everything else must
  // stay as it was.
  ASSERT_THAT(store_.TouchTimeJob(*a, "2025-03-07 09:05", "完成", "2025-03-10T09:00:00+08:00"), IsOk());
  weekly.Enabled = false;
  weekly.LastRunAt = "2025-03-07 09:05";
  weekly.LastResult = "完成";
  weekly.NextRunAt = "2025-03-10T09:00:00+08:00";
  off.Enabled = true;
  jobs = store_.ListTimeJobs();
  ASSERT_THAT(jobs, IsOk());
  EXPECT_EQ(*jobs, (std::vector<TimeJob>{weekly, off}));

  ASSERT_THAT(store_.SetJobResume(*a, "w-1", "w-2"), IsOk());
  ASSERT_THAT(store_.SetJobCloseHint(*a, "还有两项"), IsOk());
  EXPECT_EQ(store_.JobResume(*a).valueOr({}), (JobResumeIDs{"w-1", "w-2"}));
  EXPECT_EQ(store_.JobCloseHint(*a).valueOr(""), "还有两项");
  // The fallback differs from the empty pair on purpose of the check: a failed read would give "?"
  // and not pass for a job without resume IDs. It also shows that setting the values on job a left
  // job b alone.
  EXPECT_EQ(store_.JobResume(*b).valueOr({"?", "?"}), JobResumeIDs{});

  // Gone: the readers say so, the writers change nothing and do not mind.
  ASSERT_THAT(store_.DeleteTimeJob(*a), IsOk());
  EXPECT_THAT(store_.JobResume(*a), ErrorIs(kErrNoRows));
  EXPECT_THAT(store_.JobCloseHint(*a), ErrorIs(kErrNoRows));
  EXPECT_THAT(store_.JobCloseHint(*a), HasMessage(HasSubstr("reading time job close hint in ")));
  EXPECT_THAT(store_.SetJobResume(*a, "x", "y"), IsOk());
  EXPECT_THAT(store_.SetJobCloseHint(*a, "x"), IsOk());
  EXPECT_THAT(store_.SetTimeJobEnabled(*a, true), IsOk());
  EXPECT_THAT(store_.TouchTimeJob(*a, "", "", ""), IsOk());
  // Only job b is left, so none of the writes to the deleted ID created a row.
  EXPECT_EQ(one("SELECT count(*) FROM time_jobs"), "1");
}

// Fills only the fields that describe a schedule. The interval comes last, so interval jobs pass
// empty values before it, as in job("interval", "", "", 0, 90).
TimeJob job(std::string type, std::string at, std::string weekdays = "", int64_t monthDay = 0,
            int64_t interval = 0) {
  TimeJob j;
  j.ScheduleType = std::move(type);
  j.AtTime = std::move(at);
  j.Weekdays = std::move(weekdays);
  j.MonthDay = monthDay;
  j.IntervalMin = interval;
  return j;
}

// `now` (RFC 3339) read on the calendar of `zone`.
ZonedTime at(const char* zone, std::string_view now) {
  // The offset in the text only fixes the instant; the calendar day and wall time come from the
  // zone. A text that does not parse is reported and replaced by a default time, so the test
  // carries on to its own checks.
  auto t = core::parseRFC3339(now);
  EXPECT_THAT(t, IsOk()) << now;
  return ZonedTime(date::locate_zone(zone), t.valueOr(core::SysTime{}));
}

// The sign in Etc zone names is reversed: Etc/GMT-8 lies eight hours ahead of UTC.
constexpr const char* kPlus8 = "Etc/GMT-8";  // a fixed UTC+8 without daylight saving
constexpr const char* kShanghai = "Asia/Shanghai";
constexpr const char* kBerlin = "Europe/Berlin";  // 2025: +01:00, +02:00 from 30 March to 26 October

// A due time is strictly later than now: a daily 09:00 job asked at exactly 09:00 is due tomorrow.
// Weekdays run from 1 for Monday to 7 for Sunday, so "1,3,5" on Wednesday 5 March at 10:00 gives
// Friday the 7th. A month day past the end of the month falls on its last day, so 31 gives 28
// February 2025. Intervals add elapsed minutes and drop the fraction of a second: 10:15:42.7 plus
// 90 minutes is 11:45:42.
TEST(LocalfsNextRunTest, DueTimes) {
  struct Case {
    const char* name;
    const char* zone;
    const char* now;
    TimeJob job;
    const char* want;
  } cases[] = {
      // 2025-03-05 is a Wednesday.
      {"daily before", kPlus8, "2025-03-05T08:59:59+08:00", job("daily", "09:00"), "2025-03-05T09:00:00+08:00"},
      {"daily equal is passed", kPlus8, "2025-03-05T09:00:00+08:00", job("daily", "09:00"), "2025-03-06T09:00:00+08:00"},
      {"daily half a second late", kPlus8, "2025-03-05T09:00:00.5+08:00", job("daily", "09:00"), "2025-03-06T09:00:00+08:00"},
      {"daily seconds ignored", kPlus8, "2025-03-05T08:00:00+08:00", job("daily", "12:30:45"), "2025-03-05T12:30:00+08:00"},
      {"daily short clock", kPlus8, "2025-03-05T08:00:00+08:00", job("daily", " 9:5 "), "2025-03-05T09:05:00+08:00"},
      {"daily month end", kPlus8, "2025-12-31T23:30:00+08:00", job("daily", "00:15"), "2026-01-01T00:15:00+08:00"},
      {"weekly later this week", kPlus8, "2025-03-05T10:00:00+08:00", job("weekly", "09:00", "1,3,5"), "2025-03-07T09:00:00+08:00"},
      {"weekly today", kPlus8, "2025-03-05T08:00:00+08:00", job("weekly", "09:00", "1,3,5"), "2025-03-05T09:00:00+08:00"},
      {"weekly a week on", kPlus8, "2025-03-09T10:00:00+08:00", job("weekly", "09:00", "7"), "2025-03-16T09:00:00+08:00"},
      {"weekly empty piece", kPlus8, "2025-03-05T10:00:00+08:00", job("weekly", "09:00", "1,,3"), "2025-03-10T09:00:00+08:00"},
      {"weekly text after number", kPlus8, "2025-03-05T10:00:00+08:00", job("weekly", "09:00", "1-5"), "2025-03-10T09:00:00+08:00"},
      {"weekly full-width comma", kPlus8, "2025-03-05T10:00:00+08:00", job("weekly", "09:00", "1，3"), "2025-03-10T09:00:00+08:00"},
      {"monthly 31 in February", kPlus8, "2025-01-31T09:00:00+08:00", job("monthly", "08:00", "", 31), "2025-02-28T08:00:00+08:00"},
      {"monthly 31 in a leap February", kPlus8, "2024-01-31T09:00:00+08:00", job("monthly", "08:00", "", 31), "2024-02-29T08:00:00+08:00"},
      {"monthly today", kPlus8, "2025-01-31T07:00:00+08:00", job("monthly", "08:00", "", 31), "2025-01-31T08:00:00+08:00"},
      {"monthly 31 in April", kPlus8, "2025-03-31T09:00:00+08:00", job("monthly", "08:00", "", 31), "2025-04-30T08:00:00+08:00"},
      {"monthly next year", kPlus8, "2025-12-20T09:00:00+08:00", job("monthly", "08:00", "", 15), "2026-01-15T08:00:00+08:00"},
      {"interval keeps seconds", kPlus8, "2025-03-05T10:15:42.7+08:00", job("interval", "", "", 0, 90), "2025-03-05T11:45:42+08:00"},
      {"UTC prints Z", "UTC", "2025-03-05T10:00:00Z", job("daily", "09:00"), "2025-03-06T09:00:00Z"},
      // The calendar is the zone's: 23:30 UTC is 07:30 the next day in Shanghai.
      {"zone calendar", kShanghai, "2025-03-04T23:30:00Z", job("daily", "09:00"), "2025-03-05T09:00:00+08:00"},
      {"zone weekday", kShanghai, "2025-03-04T23:30:00Z", job("weekly", "08:00", "3"), "2025-03-05T08:00:00+08:00"},
      // Daylight saving: the offset is the one of the due time.
      {"across the change", kBerlin, "2025-03-29T10:00:00+01:00", job("daily", "09:00"), "2025-03-30T09:00:00+02:00"},
      {"skipped wall time", kBerlin, "2025-03-30T01:00:00+01:00", job("daily", "02:30"), "2025-03-30T03:30:00+02:00"},
      {"after the skipped run", kBerlin, "2025-03-30T03:30:00+02:00", job("daily", "02:30"), "2025-03-31T02:30:00+02:00"},
      {"repeated wall time", kBerlin, "2025-10-26T01:00:00+02:00", job("daily", "02:30"), "2025-10-26T02:30:00+02:00"},
      {"no second run in the repeat", kBerlin, "2025-10-26T02:30:00+02:00", job("daily", "02:30"), "2025-10-27T02:30:00+01:00"},
      {"interval is elapsed time", kBerlin, "2025-03-30T01:30:00+01:00", job("interval", "", "", 0, 60), "2025-03-30T03:30:00+02:00"},
      {"monthly in the gap", kBerlin, "2025-03-01T00:00:00+01:00", job("monthly", "02:15", "", 30), "2025-03-30T03:15:00+02:00"},
  };
  // At a clock change, a wall time that does not exist moves on by the skipped hour: 02:30 on 30
  // March in Berlin becomes 03:30+02:00. One that occurs twice counts only the first time, so
  // after 02:30+02:00 on 26 October the next run is on the 27th, not an hour later at +01:00.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto next = NextRun(at(c.zone, c.now), c.job);
    // A failure here leaves the whole test, as the value below cannot be read without a result.
    // The remaining cases then do not run.
    ASSERT_THAT(next, IsOk());
    EXPECT_EQ(*next, c.want);
  }
}

// The texts quote the offending piece, not the whole field: weekdays "1, 8 " names just "8",
// trimmed, while the minute in "9: x" keeps its space. Schedule types must match exactly,
// including case and spaces. In the interval case, the shift needs the int64_t, because shifting a
// 32-bit int by 50 is undefined.
TEST(LocalfsNextRunTest, ErrorTexts) {
  struct Case {
    TimeJob job;
    const char* want;
  } cases[] = {
      {job("interval", "", "", 0, 0), "interval 类型的 interval_min 必须大于 0"},
      {job("interval", "", "", 0, -5), "interval 类型的 interval_min 必须大于 0"},
      {job("interval", "", "", 0, int64_t{1} << 50), "interval 类型的 interval_min 过大：1125899906842624"},
      {job("daily", "24:00"), "at_time 小时不合法：24"},
      {job("daily", "-1:00"), "at_time 小时不合法：-1"},
      {job("daily", "ab:30"), "at_time 小时不合法：ab"},
      {job("daily", ":30"), "at_time 小时不合法："},
      {job("daily", "99999999999999999999:00"), "at_time 小时不合法：99999999999999999999"},
      {job("daily", "23:60"), "at_time 分钟不合法：60"},
      {job("daily", "9: x"), "at_time 分钟不合法： x"},
      {job("daily", "0900"), "at_time 格式须为 HH:MM，得到 \"0900\""},
      {job("daily", "9点\"半"), "at_time 格式须为 HH:MM，得到 \"9点\\\"半\""},
      {job("daily", ""), "at_time 不能为空"},
      {job("daily", " \t"), "at_time 不能为空"},
      {job("weekly", "09:00", "0"), "weekdays 须是 1-7，得到 \"0\""},
      {job("weekly", "09:00", "1, 8 "), "weekdays 须是 1-7，得到 \"8\""},
      {job("weekly", "09:00", "一"), "weekdays 须是 1-7，得到 \"一\""},
      {job("weekly", "09:00", ""), "weekdays 不能为空"},
      {job("weekly", "09:00", " , ,"), "weekdays 不能为空"},
      {job("weekly", "9", "0"), "at_time 格式须为 HH:MM，得到 \"9\""},  // the clock is read first
      {job("monthly", "08:00", "", 0), "month_day 必须在 1-31 之间"},
      {job("monthly", "08:00", "", 32), "month_day 必须在 1-31 之间"},
      {job("monthly", "8", "", 32), "at_time 格式须为 HH:MM，得到 \"8\""},
      {job("Daily", "09:00"), "未知的 schedule_type：Daily"},
      {job("daily ", "09:00"), "未知的 schedule_type：daily "},
      {job("", "09:00"), "未知的 schedule_type："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_THAT(NextRun(at(kShanghai, "2025-03-05T10:00:00+08:00"), c.job), HasMessage(c.want));
  }
}

TEST(LocalfsNextRunTest, ClockAndWeekdayTexts) {
  struct ClockCase {
    const char* text;
    internal::ClockTime want;
  } clocks[] = {{"9:5", {9, 5}}, {"00:00", {0, 0}}, {"23:59", {23, 59}}, {" +7:08 ", {7, 8}},
                {"12:30:45", {12, 30}}, {"07 :  5分", {7, 5}}};
  // Each part is read as a leading number and the text after it is ignored, so "07 :  5分" is 7:05
  // and "12:30:45" loses its seconds.
  for (const auto& c : clocks) {
    SCOPED_TRACE(c.text);
    // The fallback of -1 is no valid clock value, so a failed parse cannot match an expected time,
    // not even 00:00.
    EXPECT_EQ(internal::parseClock(c.text).valueOr({-1, -1}), c.want);
  }
  // The result is a set, so the repeated 1 counts once and the order of the text is lost.
  EXPECT_EQ(internal::parseWeekdays("7, 1,1,3").valueOr({}), (std::set<int>{1, 3, 7}));
}

}  // namespace
}  // namespace tevako::localfs
