/*
 * Tests the rows for runs and works in the month databases, and last.json, which maps each session
 * to its latest run. Recording a step files both the run's row and the pointer; CloseRun,
 * MarkStallWritten and SetWorkStatus then change rows, and OpenRuns, LastRun and MonthHasOpenWork
 * read the outcome. The time at the end of a run id decides the month, with the clock as a
 * fallback, so several tests set the two apart on purpose.
 */
#include "ops/runs.h"

#include "core/files.h"
#include "ledger_fixture.h"
#include "ops/errors.h"
#include "ops/list_steps.h"
#include "ops/update_step.h"

namespace tevako::ops::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Rows = std::vector<std::vector<std::string>>;

class RunsTest : public LedgerTest {
 protected:
  std::string month() const { return "2026-12"; }
  std::string run_ = idAt("run", at(2026, 12, 16, 9));

  // Puts a pointer file in place by hand, with no run rows behind it, so that LastRun can be
  // tested on contents that recording would not produce.
  void writeLast(std::string_view json) {
    ASSERT_THAT(core::makeDirs(tmp_ / "ops"), IsOk());
    tmp_.write("ops/last.json", json);
  }
};

TEST_F(RunsTest, RunRowKeepsNonEmptyTagsAndNeverReopens) {
  ASSERT_THAT(record(run_, "chat-1", "w-1", "i1"), IsOk());
  ASSERT_THAT(record(run_, "", "", ""), IsOk());
  // The second record had blank tags and must not wipe those of the first. substr(4) cuts off
  // "run-" and leaves the nanoseconds, which are the started_ns of the row.
  EXPECT_EQ(rows(month(), "SELECT session_id, work_id, item_id, started_ns, status FROM runs"),
            (Rows{{"chat-1", "w-1", "i1", run_.substr(4), "open"}}));

  ASSERT_THAT(record(run_, "", "w-2", ""), IsOk());
  ASSERT_THAT(CloseRun(site(), run_, clock_), IsOk());
  ASSERT_THAT(record(run_, "chat-2", "", ""), IsOk());
  // A tag that is not blank replaces the old one: w-2 for w-1, chat-2 for chat-1, while i1 stays.
  // The last record came after CloseRun and leaves the run closed.
  EXPECT_EQ(rows(month(), "SELECT session_id, work_id, item_id, status FROM runs"),
            (Rows{{"chat-2", "w-2", "i1", "closed"}}));

  // The stall mark has its own column and leaves the status alone.
  ASSERT_THAT(MarkStallWritten(site(), run_, clock_), IsOk());
  EXPECT_EQ(rows(month(), "SELECT status, stall_written FROM runs"), (Rows{{"closed", "1"}}));
}

// Peers read these files by column name, and databases made before the
// "failed" column existed must gain it on their next open.
TEST_F(RunsTest, MonthDatabaseColumnsAndTheFailedMigration) {
  ASSERT_THAT(core::makeDirs(tmp_ / "ops"), IsOk());
  {
    auto old = core::sqlite::Db::open(internal::monthDBPath(site(), month()));
    ASSERT_THAT(old, IsOk());
    // The steps table as it was without "failed", with one row in it, so that the change is tried
    // on data and not just on an empty table.
    ASSERT_THAT(old->exec("CREATE TABLE steps (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                          "session_id TEXT NOT NULL DEFAULT '', run_id TEXT NOT NULL,"
                          "work_id TEXT NOT NULL DEFAULT '', item_id TEXT NOT NULL DEFAULT '',"
                          "step TEXT NOT NULL, kind TEXT NOT NULL DEFAULT '',"
                          "fn TEXT NOT NULL DEFAULT '', resource TEXT NOT NULL DEFAULT '',"
                          "action TEXT NOT NULL DEFAULT '', archive_dir TEXT NOT NULL DEFAULT '',"
                          "blob_hash TEXT NOT NULL DEFAULT '', written_rel TEXT NOT NULL DEFAULT '',"
                          "method TEXT NOT NULL DEFAULT '', path TEXT NOT NULL DEFAULT '',"
                          "reversible INTEGER NOT NULL DEFAULT 1, covered INTEGER NOT NULL DEFAULT 0,"
                          "uncovered TEXT NOT NULL DEFAULT '', from_path TEXT NOT NULL DEFAULT '',"
                          "to_path TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL DEFAULT '');"
                          "INSERT INTO steps(run_id, step, kind) VALUES('" + run_ + "', 's00001', 'api')"),
                IsOk());
  }
  // Recording opens the month through the ledger, which adds the column and then goes on from the
  // old row's s00001.
  ASSERT_THAT(record(run_), IsOk());
  auto steps = ListRunSteps(site(), run_, clock_);
  ASSERT_THAT(steps, IsOk());
  ASSERT_THAT(*steps, ::testing::SizeIs(2));
  EXPECT_EQ((*steps)[1].Step, "s00002");
  // The old row has no value of its own for the new column and reads as the default 0.
  EXPECT_FALSE((*steps)[0].Failed);
  ASSERT_THAT(MarkFailed(site(), run_, "s00001", "boom", clock_), IsOk());
  EXPECT_EQ(rows(month(), "SELECT failed FROM steps ORDER BY id"), (Rows{{"1"}, {"0"}}));

  // Joins the names in table order, so a moved column shows as well as a missing one.
  auto columns = [&](std::string_view table) {
    std::string names;
    for (const auto& r : rows(month(), fmt::format("SELECT name FROM pragma_table_info('{}')", table))) {
      names += (names.empty() ? "" : " ") + r[0];
    }
    return names;
  };
  EXPECT_EQ(columns("runs"), "run_id session_id work_id item_id started_ns status stall_written");
  // "failed" stands last because SQLite puts an added column at the end of the table.
  EXPECT_EQ(columns("steps"),
            "id session_id run_id work_id item_id step kind fn resource action archive_dir "
            "blob_hash written_rel method path reversible covered uncovered from_path to_path "
            "created_at failed");
  EXPECT_EQ(columns("works"), "work_id session_id status goal created_at");
  // notnull is a keyword in SQLite and has to be quoted to be read as a column. The default
  // matters: SQLite refuses to add a NOT NULL column without one.
  EXPECT_EQ(rows(month(), "SELECT type, \"notnull\", dflt_value FROM pragma_table_info('steps') "
                          "WHERE name='failed'"),
            (Rows{{"INTEGER", "1", "0"}}));
}

TEST_F(RunsTest, OnlyTheDuplicateColumnErrorOfTheMigrationIsIgnored) {
  // Here the column cannot be added for another reason: the month's "steps"
  // is a view. Opening says so, instead of every later statement failing on
  // a missing column.
  ASSERT_THAT(core::makeDirs(tmp_ / "ops"), IsOk());
  {
    auto odd = core::sqlite::Db::open(internal::monthDBPath(site(), month()));
    ASSERT_THAT(odd, IsOk());
    ASSERT_THAT(odd->exec("CREATE TABLE real_steps(run_id TEXT); "
                          "CREATE VIEW steps AS SELECT run_id FROM real_steps"),
                IsOk());
  }
  // The same cause is seen twice: plain from openMonth, and from record() behind the words that
  // name the action and the database.
  EXPECT_THAT(internal::openMonth(site(), month()),
              HasMessage(::testing::StartsWith("adding steps.failed: ")));
  EXPECT_THAT(record(run_), HasMessage(::testing::StartsWith(
                                "ledger: record step in ops/" + month() + ".db: adding steps.failed: ")));
  // An up-to-date database opens again and again.
  std::filesystem::remove(internal::monthDBPath(site(), month()));
  ASSERT_THAT(record(run_), IsOk());
  // This open meets a steps table that already has the column, the case that must pass without an
  // error.
  EXPECT_THAT(internal::openMonth(site(), month()), IsOk());
}

// The tail 123 is not taken for a time, so started_ns is 0 and the clock picks the month. Two
// hours later, from 23:00 on 31 October to 01:00 on 1 November, the same id leads to November,
// where it has no steps.
TEST_F(RunsTest, RunWithoutTailTimeIsFiledUnderTheMonthOfTheCall) {
  clock_.set(at(2026, 10, 31, 23));
  ASSERT_THAT(record("run-123"), IsOk());
  EXPECT_EQ(rows("2026-10", "SELECT started_ns FROM runs WHERE run_id='run-123'"), (Rows{{"0"}}));
  EXPECT_THAT(*ListRunSteps(site(), "run-123", clock_), ::testing::SizeIs(1));

  clock_.set(at(2026, 11, 1, 1));
  EXPECT_THAT(*ListRunSteps(site(), "run-123", clock_), IsEmpty());
}

TEST_F(RunsTest, StepsAfterMidnightStayInTheMonthTheRunStarted) {
  // The run id is dated one second before the new year and the clock stands 31 seconds later, in
  // January. Following the clock would split the run over two databases and start its numbering
  // again.
  std::string run = idAt("run", at(2026, 12, 31, 23, 59, 59));
  clock_.set(at(2027, 1, 1, 0, 0, 30));
  ASSERT_THAT(record(run), IsOk());
  auto step = record(run);
  ASSERT_THAT(step, IsOk());
  EXPECT_EQ(step->Step, "s00002");
  EXPECT_THAT(step->ArchiveDir, ::testing::StartsWith("ops/2026-12/archive/"));
  EXPECT_FALSE(tmp_.exists("ops/2027-01.db"));
}

// A blank run or work is passed over without an error and before any folder is made.
TEST_F(RunsTest, BlankRunOrWorkDoesNothing) {
  EXPECT_THAT(CloseRun(site(), "  ", clock_), IsOk());
  EXPECT_THAT(SetWorkStatus(site(), run_, "closed", "", "", "", "", "", clock_), IsOk());
  EXPECT_FALSE(tmp_.exists("ops"));
}

// Unlike a blank run, a blank site is reported, even where the other arguments are good.
TEST_F(RunsTest, BlankSiteFails) {
  EXPECT_THAT(CloseRun(" ", run_, clock_), ErrorIs(kErrNoSite));
  EXPECT_THAT(SetWorkStatus("", run_, "closed", "", "", "", "w-1", "", clock_), ErrorIs(kErrNoSite));
  EXPECT_THAT(LastRun("", "", false), ErrorIs(kErrNoSite));
}

TEST_F(RunsTest, WorkStatusKeepsGoalAndCreationAndStepsReopen) {
  std::string work = idAt("w", at(2026, 12, 16, 8));
  // A work that does not exist yet is created here with its goal and session; the calls below
  // leave these blank.
  ASSERT_THAT(SetWorkStatus(site(), run_, "", "做首页", "chat-1", "", work, "i1", clock_), IsOk());
  std::string created = rows(month(), "SELECT created_at FROM works")[0][0];
  EXPECT_EQ(created, "2026-12-16T12:00:00+08:00");

  // An hour is added so that a created_at written anew would read 13:00 and be noticed.
  clock_.advance(std::chrono::hours(1));
  ASSERT_THAT(SetWorkStatus(site(), run_, "closed", "", "", "", work, "", clock_), IsOk());
  EXPECT_EQ(rows(month(), "SELECT session_id, status, goal, created_at FROM works"),
            (Rows{{"chat-1", "closed", "做首页", created}}));

  // A new step opens its work again, whereas a closed run stays closed when steps are added. The
  // goal is kept.
  ASSERT_THAT(record(run_, "", work), IsOk());
  EXPECT_EQ(rows(month(), "SELECT status, goal FROM works"), (Rows{{"open", "做首页"}}));
}

TEST_F(RunsTest, WorkStatusGoesToTheMonthOfTheReferenceRun) {
  std::string octoberRun = idAt("run", at(2026, 10, 2));
  // Two runs are given, and the reference run of October wins over run_ of December. In the second
  // call both are blank and w-2 has no time of its own, so the clock's month is used.
  ASSERT_THAT(SetWorkStatus(site(), run_, "closed", "", "", octoberRun, "w-1", "", clock_), IsOk());
  EXPECT_EQ(rows("2026-10", "SELECT work_id, status FROM works"), (Rows{{"w-1", "closed"}}));
  ASSERT_THAT(SetWorkStatus(site(), "", "open", "", "", "", "w-2", "", clock_), IsOk());
  EXPECT_EQ(rows(month(), "SELECT work_id FROM works"), (Rows{{"w-2"}}));
}

TEST_F(RunsTest, OpenRunsAreThoseOfLastJsonThatNeverEnded) {
  std::string open = idAt("run", at(2026, 12, 1));
  std::string closed = idAt("run", at(2026, 12, 2));
  std::string stalled = idAt("run", at(2026, 11, 3));
  // Each run gets its own session, because last.json keeps one run per session and a shared one
  // would hide the earlier runs.
  ASSERT_THAT(record(open, "chat-a", "w-a", "i-a"), IsOk());
  ASSERT_THAT(record(closed, "chat-b", "w-b"), IsOk());
  ASSERT_THAT(record(stalled, "chat-c", "w-c"), IsOk());
  ASSERT_THAT(CloseRun(site(), closed, clock_), IsOk());
  // This run was not closed; the stall mark by itself is enough to leave it out of the open runs.
  ASSERT_THAT(MarkStallWritten(site(), stalled, clock_), IsOk());

  auto runs = OpenRuns(site(), clock_);
  ASSERT_THAT(runs, IsOk());
  // The candidates come from last.json in two different months, and each one's row decides whether
  // it is still open.
  ASSERT_THAT(*runs, ElementsAre(Field(&Step::RunID, open)));
  EXPECT_EQ((*runs)[0].SessionID, "chat-a");
  EXPECT_EQ((*runs)[0].WorkID, "w-a");
  EXPECT_EQ((*runs)[0].ItemID, "i-a");
}

TEST_F(RunsTest, OpenRunsAndLastRunWithoutAUsablePointer) {
  EXPECT_THAT(*OpenRuns(site(), clock_), IsEmpty());
  EXPECT_EQ(*LastRun(site(), "chat-1", false), "");
  // Contents that cannot be parsed, and below a number where a run id belongs, count as no pointer
  // and not as an error.
  writeLast("{not json");
  EXPECT_THAT(*OpenRuns(site(), clock_), IsEmpty());
  EXPECT_EQ(*LastRun(site(), "", false), "");
  writeLast(R"({"last":{"chat-1":7}})");
  EXPECT_EQ(*LastRun(site(), "chat-1", false), "");
  // A pointer that is a folder cannot be read: that is an error, not "none".
  std::filesystem::remove(tmp_ / "ops/last.json");
  std::filesystem::create_directories(tmp_ / "ops/last.json");
  EXPECT_THAT(LastRun(site(), "chat-1", false), HasMessage(::testing::HasSubstr("last.json")));
  EXPECT_THAT(OpenRuns(site(), clock_), HasMessage(::testing::HasSubstr("last.json")));
}

// With a session, its entry is returned; without one, the run with the latest tail time wins. The
// foreground flag leaves out jobs, known either by the run id or by the session key.
TEST_F(RunsTest, LastRunPicksBySessionOrNewestTail) {
  std::string fg1 = idAt("run", at(2026, 12, 1));
  std::string fg2 = idAt("run", at(2026, 12, 5));
  std::string job = idAt("job-7", at(2026, 12, 9));
  // A job session whose run does not look like a job's: its key decides.
  std::string underJobKey = idAt("run", at(2026, 12, 10));
  // The doubled braces are literal ones for fmt. By date the order is fg1, fg2, job and
  // underJobKey, so 10 December wins overall. In the foreground chat-3 and the job's own entry
  // drop out by their run and j-8-5 by its key, which leaves fg2 of 5 December. The run of "_" has
  // no tail time that could win.
  writeLast(fmt::format(
      R"({{"last":{{"chat-1":"{}","chat-2":"{}","chat-3":"{}","{}":"{}","j-8-5":"{}","_":"run-123"}}}})",
      fg1, fg2, job, job, job, underJobKey));
  struct Row {
    const char* name;
    std::string session;
    bool foreground;
    std::string want;
  } rows[] = {
      {"session", "chat-1", false, fg1},
      {"session with job run", "chat-3", false, job},
      {"session with job run, foreground only", "chat-3", true, ""},
      {"unknown session", "chat-9", false, ""},
      {"newest overall", "", false, underJobKey},
      {"newest foreground", "", true, fg2},
      {"no-session entry", "_", false, "run-123"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = LastRun(site(), row.session, row.foreground);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, row.want);
  }
}

TEST_F(RunsTest, StepsFileTheirRunInLastJsonExceptCoverSteps) {
  ASSERT_THAT(record(run_, "chat-1"), IsOk());
  ASSERT_THAT(record("run-other", ""), IsOk());
  // A cover step belongs to the undoing of another step, so its run must not replace run_ as the
  // latest of chat-1.
  ASSERT_THAT(record("run-cover", "chat-1", "", "", {}, "cover"), IsOk());
  EXPECT_EQ(*LastRun(site(), "chat-1", false), run_);
  EXPECT_EQ(*LastRun(site(), "_", false), "run-other");
  auto text = core::readFile(tmp_ / "ops/last.json");
  ASSERT_THAT(text, IsOk());
  // A blank session is filed under "_", which sorts before "chat-1" in the written text.
  EXPECT_EQ(*text, fmt::format(R"({{"last":{{"_":"run-other","chat-1":"{}"}}}})", run_));
  // Written whole through a temporary file: nothing else is left in "ops".
  for (const auto& e : std::filesystem::directory_iterator(tmp_ / "ops")) {
    EXPECT_THAT(e.path().filename().string(), ::testing::Not(::testing::StartsWith(".")));
  }
}

TEST_F(RunsTest, MonthHasOpenWorkWithoutCreatingDatabases) {
  // A month without a database has no open work, and asking must not create the file.
  EXPECT_THAT(MonthHasOpenWork(site(), "2026-12"), ::testing::Optional(false));
  EXPECT_FALSE(tmp_.exists("ops/2026-12.db"));

  ASSERT_THAT(SetWorkStatus(site(), run_, "closed", "", "", "", "w-1", "", clock_), IsOk());
  EXPECT_EQ(*MonthHasOpenWork(site(), "2026-12"), false);
  // One open work is enough, though w-1 in the same month is closed.
  ASSERT_THAT(SetWorkStatus(site(), run_, "open", "", "", "", "w-2", "", clock_), IsOk());
  EXPECT_EQ(*MonthHasOpenWork(site(), "2026-12"), true);
}

}  // namespace
}  // namespace tevako::ops::testing
