/*
 * Checks the four tools for scheduled jobs against a real store in a temporary site folder. Calls
 * go through TimeJobs, which picks the action by tool name, and the tests look at both the reply
 * and the rows read back through a separate store handle. The next run is computed from env_.Now
 * and the local time zone, so the fixture fixes both, and the expected times hold only for that
 * clock. The number parsers optInt and jobID are also tested directly.
 */
#include "kernel/tool/work/timejobs.h"

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "localfs/store.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool::work {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// A bad literal marks the test as failed but does not stop it, because ASSERT cannot be used in a
// function that returns a value.
core::SysTime at(std::string_view rfc3339) {
  auto t = core::parseRFC3339(rfc3339);
  EXPECT_THAT(t, IsOk()) << rfc3339;
  return t.valueOr(core::SysTime{});
}

// A site in a temporary folder, the local zone Shanghai and a clock fixed
// at Friday 2026-12-18 08:00:30 there.
class TimeJobToolsTest : public tevako::testing::TempDirTest {
 protected:
  void SetUp() override {
    // The zone override reaches beyond this fixture, so TearDown has to take it back or later
    // tests would run in Shanghai time.
    core::setLocalZoneForTesting("Asia/Shanghai");
    env_.Dir = (tmp_.path() / "site").string();
    env_.Now = &clock_;
  }
  void TearDown() override { core::setLocalZoneForTesting(""); }

  core::Result<std::string> run(std::string name, std::map<std::string, std::string> args = {}) {
    return TimeJobs(&env_, llm::ToolCall{"c1", std::move(name), std::move(args)});
  }
  core::Result<std::string> create(std::map<std::string, std::string> args) {
    // try_emplace fills in only keys that are absent. A row that passes a blank name keeps it,
    // which the refusal tests depend on.
    args.try_emplace("name", "日报");
    args.try_emplace("instruction", "汇总昨天的访问数据");
    return run("createtimejob", std::move(args));
  }
  // The rows as the store reads them back.
  std::vector<localfs::TimeJob> jobs() {
    // Opens the folder anew for each call, so the rows come from what the tool stored and not from
    // anything it holds in memory.
    auto store = localfs::OpenDir(env_.Dir);
    EXPECT_THAT(store, IsOk());
    if (!store.ok()) return {};
    auto rows = store->ListTimeJobs();
    EXPECT_THAT(rows, IsOk());
    (void)store->Close();
    return rows.valueOr({});
  }
  // Plays the part of a finished run by writing its time and result straight into the row. The
  // next-run time is fixed, as the listing does not show it.
  void touch(int64_t id, std::string lastRun, std::string result) {
    auto store = localfs::OpenDir(env_.Dir);
    ASSERT_THAT(store, IsOk());
    EXPECT_THAT(store->TouchTimeJob(id, lastRun, result, "2026-12-19T09:00:00+08:00"), IsOk());
    (void)store->Close();
  }

  // The 30 seconds matter: they show which results keep the seconds of now and which start on a
  // full minute.
  core::FixedClock clock_{at("2026-12-18T08:00:30+08:00")};
  Env env_;
};

TEST_F(TimeJobToolsTest, SpecsOfferTheFourTools) {
  const auto& specs = timeJobSpecs();
  ASSERT_EQ(specs.size(), 4u);
  EXPECT_EQ(specs[0].Name, "createtimejob");
  std::vector<std::string> params;
  for (const auto& p : specs[0].Params) params.push_back(p.Name + (p.Optional ? "?" : ""));
  // A question mark stands for an optional parameter, so one list checks names, order and
  // optionality together.
  EXPECT_THAT(params, ElementsAre("name", "instruction", "schedule_type", "interval_min?", "at_time?", "weekdays?",
                                  "month_day?"));
  EXPECT_EQ(specs[1], (llm::ToolSpec{"listtimejobs", "列出当前站点已有的全部定时任务，含名称、周期、状态和上次执行结果", {}}));
  EXPECT_EQ(specs[2], (llm::ToolSpec{"stoptimejob", "停用一条定时任务，不再到点执行。id 是 listtimejobs 给出的编号",
                                     {{"id", "任务编号", false, ""}}}));
  EXPECT_EQ(specs[3], (llm::ToolSpec{"deletetimejob", "删除一条定时任务。id 是 listtimejobs 给出的编号",
                                     {{"id", "任务编号", false, ""}}}));
}

TEST_F(TimeJobToolsTest, CreateStoresTheRowAndAnswersWithTheNextRun) {
  // Name and type are trimmed and a blank interval_min counts as 0. The time is read as 9:05
  // despite its spaces and single-digit hour, but is stored as it was typed.
  auto r = create({{"name", " 日报 "}, {"schedule_type", " daily "}, {"at_time", " 9:05 "}, {"interval_min", " "}});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "已创建定时任务 #1「日报」，下次执行：2026-12-18T09:05:00+08:00");
  // The clock stands at 08:00:30, so 9:05 is still ahead and the first run falls on the same day.
  // The creation time is stored to the minute.
  localfs::TimeJob want{1,    "日报", "汇总昨天的访问数据", "daily", 0, " 9:05 ", "", 0, true, "2026-12-18T09:05:00+08:00",
                        "",   "",     "2026-12-18 08:00"};
  EXPECT_THAT(jobs(), ElementsAre(want));
}

TEST_F(TimeJobToolsTest, EachScheduleTypeFindsItsNextRun) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> args;
    std::string next;
  };
  // All four start from Friday 2026-12-18 08:00:30. Ninety minutes later is 09:30:30; 08:00 is
  // already 30 seconds past, so daily moves to the 19th; the Monday after is the 21st; and 07:00
  // on the 18th has passed, so monthly moves on to January of the next year.
  const std::vector<Row> rows = {
      // Interval keeps the seconds of now.
      {"interval", {{"schedule_type", "interval"}, {"interval_min", "90"}}, "2026-12-18T09:30:30+08:00"},
      {"daily time passed", {{"schedule_type", "daily"}, {"at_time", "08:00"}}, "2026-12-19T08:00:00+08:00"},
      // An empty entry is skipped: Monday and Wednesday, the next is Monday.
      {"weekly", {{"schedule_type", "weekly"}, {"at_time", "10:00"}, {"weekdays", "1,,3"}}, "2026-12-21T10:00:00+08:00"},
      {"monthly", {{"schedule_type", "monthly"}, {"at_time", "07:00"}, {"month_day", "18"}}, "2027-01-18T07:00:00+08:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = create(row.args);
    ASSERT_THAT(r, IsOk());
    EXPECT_THAT(*r, ::testing::EndsWith("下次执行：" + row.next));
  }
  const auto stored = jobs();
  ASSERT_EQ(stored.size(), rows.size());
  EXPECT_EQ(stored[0].IntervalMin, 90);
  // The empty entry is skipped when the next run is worked out, but the stored text keeps it.
  EXPECT_EQ(stored[2].Weekdays, "1,,3");
  EXPECT_EQ(stored[3].MonthDay, 18);

  // Day 31 in a month of 30 days runs on the 30th.
  clock_.set(at("2026-11-05T12:00:00+08:00"));
  // From 5 November the job still runs in the same month; the missing day does not push it to
  // December.
  auto r = create({{"schedule_type", "monthly"}, {"at_time", "08:00"}, {"month_day", "31"}});
  ASSERT_THAT(r, IsOk());
  EXPECT_THAT(*r, ::testing::EndsWith("下次执行：2026-11-30T08:00:00+08:00"));
}

TEST_F(TimeJobToolsTest, RefusedSchedulesStoreNothing) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> args;
    std::string want;
  };
  // Both integers are checked for every type, so a bad month_day stops even an interval job. They
  // must be plain integers: 3.0 is refused. Type names are matched exactly, including case, and
  // one bad weekday refuses the whole list, whereas empty entries matter only when nothing else is
  // left.
  const std::vector<Row> rows = {
      {"blank name", {{"name", " "}, {"schedule_type", "daily"}, {"at_time", "09:00"}},
       "name、instruction、schedule_type 都不能为空"},
      {"blank type", {{"at_time", "09:00"}}, "name、instruction、schedule_type 都不能为空"},
      // Checked though a daily job does not use it.
      {"interval not an integer", {{"schedule_type", "daily"}, {"at_time", "09:00"}, {"interval_min", "半小时"}},
       "interval_min 不是整数"},
      {"month day not an integer", {{"schedule_type", "interval"}, {"interval_min", "5"}, {"month_day", "3.0"}},
       "month_day 不是整数"},
      {"type in capitals", {{"schedule_type", "Daily"}, {"at_time", "09:00"}}, "未知的 schedule_type：Daily"},
      {"interval zero", {{"schedule_type", "interval"}, {"interval_min", "0"}},
       "interval 类型的 interval_min 必须大于 0"},
      {"no at_time", {{"schedule_type", "daily"}}, "at_time 不能为空"},
      {"at_time without colon", {{"schedule_type", "daily"}, {"at_time", "0905"}},
       "at_time 格式须为 HH:MM，得到 \"0905\""},
      {"hour 24", {{"schedule_type", "daily"}, {"at_time", "24:00"}}, "at_time 小时不合法：24"},
      {"weekday 8", {{"schedule_type", "weekly"}, {"at_time", "09:00"}, {"weekdays", "1,8"}},
       "weekdays 须是 1-7，得到 \"8\""},
      {"no weekday", {{"schedule_type", "weekly"}, {"at_time", "09:00"}, {"weekdays", " , "}}, "weekdays 不能为空"},
      {"month day 32", {{"schedule_type", "monthly"}, {"at_time", "09:00"}, {"month_day", "32"}},
       "month_day 必须在 1-31 之间"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(create(row.args), HasMessage(row.want));
  }
  // No refusal left a row behind, so the checks are finished before anything is written.
  EXPECT_THAT(jobs(), IsEmpty());
}

TEST_F(TimeJobToolsTest, ListShowsScheduleStateAndLastRun) {
  EXPECT_EQ(*run("listtimejobs"), "还没有定时任务");
  ASSERT_THAT(create({{"schedule_type", "daily"}, {"at_time", " 9:05 "}}), IsOk());
  ASSERT_THAT(create({{"name", "周报"}, {"schedule_type", "weekly"}, {"at_time", "10:00"}, {"weekdays", "1,3"}}),
              IsOk());
  ASSERT_THAT(create({{"name", "月报"}, {"schedule_type", "monthly"}, {"at_time", "07:00"}, {"month_day", "1"}}),
              IsOk());
  ASSERT_THAT(create({{"name", "巡检"}, {"schedule_type", "interval"}, {"interval_min", "30"}}), IsOk());
  // The listing keeps 80 characters of a result: the 79 x's and 完, then the mark in place of the
  // last two.
  const std::string longResult = std::string(79, 'x') + "完成了";  // 82 characters
  touch(1, "2026-12-18 09:05", longResult);
  // A result without a run time is not shown at all, while job 3 below, with a time and no result,
  // shows the time alone.
  touch(2, "", "没有执行时间的结果");
  touch(3, "2026-12-01 07:00", "");
  ASSERT_THAT(run("stoptimejob", {{"id", "4"}}), IsOk());

  auto r = run("listtimejobs");
  ASSERT_THAT(r, IsOk());
  // The two spaces on each side of 9:05 are one from the layout and one from the stored text,
  // except at the line's end, where only the stored one remains.
  EXPECT_EQ(*r,
            "#1 日报 [运行中]\n"
            "  周期：每天  9:05 \n"
            "  指令：汇总昨天的访问数据\n"
            "  上次执行：2026-12-18 09:05  结果：" + std::string(79, 'x') + "完…\n"
            "#2 周报 [运行中]\n"
            "  周期：每周 1,3 10:00\n"
            "  指令：汇总昨天的访问数据\n"
            "#3 月报 [运行中]\n"
            "  周期：每月 1 日 07:00\n"
            "  指令：汇总昨天的访问数据\n"
            "  上次执行：2026-12-01 07:00\n"
            "#4 巡检 [已停止]\n"
            "  周期：每 30 分钟\n"
            "  指令：汇总昨天的访问数据");
}

TEST_F(TimeJobToolsTest, ARowOfAnotherTypeShowsTheTypeAsItsSchedule) {
  auto store = localfs::OpenDir(env_.Dir);
  ASSERT_THAT(store, IsOk());
  // Written past the tool, which would refuse this type. Enabled keeps its default, and the job is
  // listed as running.
  localfs::TimeJob odd;
  odd.Name = "旧任务";
  odd.Instruction = "做点什么";
  odd.ScheduleType = "yearly";
  ASSERT_THAT(store->AddTimeJob(odd), IsOk());
  (void)store->Close();
  EXPECT_EQ(*run("listtimejobs"), "#1 旧任务 [运行中]\n  周期：yearly\n  指令：做点什么");
}

TEST_F(TimeJobToolsTest, StopAndDeleteTakeAPositiveIDOfAJobThatExists) {
  ASSERT_THAT(create({{"schedule_type", "daily"}, {"at_time", "09:00"}}), IsOk());
  ASSERT_THAT(create({{"name", "周报"}, {"schedule_type", "daily"}, {"at_time", "10:00"}}), IsOk());

  for (std::string tool : {"stoptimejob", "deletetimejob"}) {
    SCOPED_TRACE(tool);
    EXPECT_THAT(run(tool, {}), HasMessage("没有任务编号"));
    EXPECT_THAT(run(tool, {{"id", "  "}}), HasMessage("没有任务编号"));
    // The last value is a number but does not fit into 64 bits, and it gets the same message as
    // text, zero or a negative one. An id that is well formed but matches no row gets a message of
    // its own, checked after this loop.
    for (std::string bad : {"#1", "1.0", "0", "-1", "一", "99999999999999999999"}) {
      EXPECT_THAT(run(tool, {{"id", bad}}), HasMessage("任务编号不是正整数")) << bad;
    }
    EXPECT_THAT(run(tool, {{"id", "99"}}), HasMessage("没有定时任务 #99"));
  }
  // Two jobs exist during the refusals, so a call that hit the wrong row would show up here.
  EXPECT_EQ(jobs().size(), 2u);
  EXPECT_TRUE(jobs()[0].Enabled);

  EXPECT_EQ(*run("stoptimejob", {{"id", " 1 "}}), "已停止定时任务 #1");
  EXPECT_FALSE(jobs()[0].Enabled);
  // Stopping twice is no error: the job is there.
  EXPECT_EQ(*run("stoptimejob", {{"id", "1"}}), "已停止定时任务 #1");
  EXPECT_EQ(*run("deletetimejob", {{"id", "1"}}), "已删除定时任务 #1");
  ASSERT_EQ(jobs().size(), 1u);
  EXPECT_EQ(jobs()[0].Name, "周报");
  EXPECT_THAT(run("deletetimejob", {{"id", "1"}}), HasMessage("没有定时任务 #1"));
  // Stopping a stopped job succeeds, but stopping a deleted one fails: what counts is whether the
  // row is there, not whether its state changes.
  EXPECT_THAT(run("stoptimejob", {{"id", "1"}}), HasMessage("没有定时任务 #1"));
}

TEST_F(TimeJobToolsTest, SiteFolderAndToolNameAreChecked) {
  EXPECT_THAT(run("pausetimejob", {{"id", "1"}}), HasMessage("没有这项定时任务功能：pausetimejob"));
  EXPECT_THAT(TimeJobs(nullptr, llm::ToolCall{"c1", "listtimejobs", {}}), HasMessage("没有站点目录"));
  // A blank folder counts as none. It is checked before the tool name, so the unknown pausetimejob
  // now gets the folder message instead of the one above.
  env_.Dir = " ";
  EXPECT_THAT(run("listtimejobs"), HasMessage("没有站点目录"));
  EXPECT_THAT(run("pausetimejob"), HasMessage("没有站点目录"));
}

TEST(TimeJobNumbers, OptIntAndJobID) {
  const std::vector<std::string> args = {" 42 ", "", "+7", "-3", "1e3", "0x10", " "};
  // Each fallback differs from the expected value, so a failed parse cannot pass for a correct
  // result. Empty, blank and out-of-range positions all give 0, a sign is accepted, and exponent
  // or hexadecimal forms are errors.
  EXPECT_EQ(optInt(args, 0).valueOr(-1), 42);
  EXPECT_EQ(optInt(args, 1).valueOr(-1), 0);
  EXPECT_EQ(optInt(args, 2).valueOr(-1), 7);
  EXPECT_EQ(optInt(args, 3).valueOr(0), -3);
  EXPECT_FALSE(optInt(args, 4).ok());
  EXPECT_FALSE(optInt(args, 5).ok());
  EXPECT_EQ(optInt(args, 6).valueOr(-1), 0);
  EXPECT_EQ(optInt(args, 9).valueOr(-1), 0);
  // The largest 64-bit value is still a valid id, so the limit lies exactly at the range of the
  // type.
  EXPECT_EQ(jobID({"9223372036854775807"}).valueOr(0), INT64_MAX);
  EXPECT_THAT(jobID({}), HasMessage("没有任务编号"));
}

}  // namespace
}  // namespace tevako::kernel::tool::work
