/*
 * Checks the identifiers that name runs, chats, works and jobs, which carry a time in nanoseconds
 * after the last dash. Some tests read that tail back, as a number or as the local month; others
 * build new identifiers and match their form. A tail that gives no usable time makes the month
 * come from a fallback.
 */
#include "ops/ids.h"

#include "ledger_fixture.h"
#include "ops/internal/tail_nano.h"

namespace tevako::ops::testing {
namespace {

using ::testing::MatchesRegex;

class IdsTest : public LedgerTest {};

TEST_F(IdsTest, TailTimeNeedsSixteenDigitsOfAPositiveNumber) {
  struct Row {
    const char* name;
    std::string id;
    // No value means that the tail gives no time. Sixteen zeros are long enough but not positive,
    // and twenty nines exceed the int64_t maximum of about 9.2e18.
    std::optional<int64_t> want;
  } rows[] = {
      {"run", "run-1765000000000000000", 1765000000000000000},
      {"blanks around", "  w-1765000000000000000 \n", 1765000000000000000},
      {"job session: last dash", "job-7-1765000000000000000", 1765000000000000000},
      {"no dash", "1765000000000000000", 1765000000000000000},
      {"sixteen digits", "run-1000000000000000", 1000000000000000},
      {"fifteen digits", "run-100000000000000", std::nullopt},
      {"short", "run-123", std::nullopt},
      {"job tail 42", "job-7-42", std::nullopt},
      {"not digits", "run-17650000000000x0000", std::nullopt},
      {"sign", "run-+765000000000000000", std::nullopt},
      {"zero", "run-0000000000000000", std::nullopt},
      {"overflow", "run-99999999999999999999", std::nullopt},
      {"empty tail", "run-", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(internal::tailNano(row.id), row.want);
  }
}

TEST_F(IdsTest, MonthOfRunIsTheLocalMonthOfTheTailOrOfTheFallback) {
  core::SysTime newYearsEve = at(2026, 12, 31, 23, 59, 59);
  // 2026-12-31 23:59:59 in Shanghai is 15:59:59 UTC: local, not UTC, decides.
  EXPECT_EQ(MonthOfRun(idAt("run", newYearsEve), at(2027, 1, 1, 0, 0, 5)), "2026-12");
  // The fallback lies in the other month, so the result shows that the tail wins.
  EXPECT_EQ(MonthOfRun(idAt("run", at(2027, 1, 1, 0, 30)), newYearsEve), "2027-01");
  // "123" is too short for a time, so the month follows the fallback.
  EXPECT_EQ(MonthOfRun("run-123", at(2026, 10, 3)), "2026-10");
  EXPECT_EQ(MonthOfRun("run-123", at(2026, 11, 3)), "2026-11");
  EXPECT_EQ(MonthOfRun(idAt("job-7", at(2026, 5, 1)), newYearsEve), "2026-05");
  EXPECT_THAT(MonthOfRun("run-123", core::SysTime{}), MatchesRegex("[0-9]{4}-[0-9]{2}"));
}

TEST_F(IdsTest, JobPrefixedAfterTrimming) {
  struct Row {
    // "jobs-1" is no job, as the dash must follow the prefix directly.
    const char* id;
    bool job;
  } rows[] = {
      {"job-7-1765000000000000000", true}, {" j-3-1765000000000000000", true},
      {"w-1765000000000000000", false},    {"run-1765000000000000000", false},
      {"jobs-1", false},                   {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(JobPrefixed(row.id), row.job);
  }
}

TEST_F(IdsTest, NewIdentifiersCarryPrefixAndNanoseconds) {
  // Nineteen digits fit nanoseconds since 1970 for dates from 2001 to 2286.
  EXPECT_THAT(NewChatSession(clock_), MatchesRegex("chat-[1-9][0-9]{18}"));
  EXPECT_THAT(NewRunID(clock_), MatchesRegex("run-[1-9][0-9]{18}"));
  // Without the job flag the number 9 is ignored.
  EXPECT_THAT(NewWorkID(false, 9, clock_), MatchesRegex("w-[1-9][0-9]{18}"));
  EXPECT_THAT(NewWorkID(true, 3, clock_), MatchesRegex("j-3-[1-9][0-9]{18}"));
  EXPECT_THAT(NewJobSession(7, 0, clock_), MatchesRegex("job-7-[1-9][0-9]{18}"));
  // A nonzero second number takes the place of the time.
  EXPECT_EQ(NewJobSession(7, 42, clock_), "job-7-42");
  EXPECT_NE(NewRunID(clock_), NewRunID(clock_));
}

}  // namespace
}  // namespace tevako::ops::testing
