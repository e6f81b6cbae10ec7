#include "kernel/dialogue/rollover.h"

#include <gtest/gtest.h>

#include "../work/work_helpers.h"

namespace tevako::kernel::dialogue {

using namespace work;

namespace {

using testing::item;
using testing::listOf;

constexpr std::string_view kEmptySheet =
    "----会话交接单----\n目标：无\n已完成：无\n关键标识：无\n未完成：无\n用户约定：无";

TEST(HandoffSheet, LinesAndCuts) {
  EXPECT_EQ(BuildHandoffSheet("", " ", "", "", ""), kEmptySheet);
  EXPECT_EQ(BuildHandoffSheet(" 改版 ", "首页\n关于页", "t1", std::string(401, 'o'), "不发布"),
            "----会话交接单----\n目标：改版\n已完成：首页\n关于页\n关键标识：t1\n未完成：" + std::string(400, 'o') +
                "…\n用户约定：不发布");
  EXPECT_EQ(BuildHandoffSheet("g", "d", "i", "o", std::string(400, 'c')),
            "----会话交接单----\n目标：g\n已完成：d\n关键标识：i\n未完成：o\n用户约定：" + std::string(400, 'c'));
}

TEST(HandoffSheet, Parts) {
  EXPECT_EQ(splitSummarySlots("[当前目标] 改版\n  [已完成项] 旧\n[已完成项] 新\n续行\n[约定与待办]不发布"),
            (SummaryParts{"改版", "新", "不发布"}));
  EXPECT_EQ(splitSummarySlots(std::string(300, 's')), (SummaryParts{std::string(200, 's') + "…", "", ""}));
  EXPECT_EQ(splitSummarySlots("【当前目标】改版"), (SummaryParts{"【当前目标】改版", "", ""}));

  WorkItem a = item("t1");
  a.Refs = {"uuid-1", " file:网页/a.html "};
  a.Targets = {"网页/a.html", "uuid-1"};
  a.Inputs = {"", "物料/b.png"};
  WorkItem b = item("t2");
  b.Refs = {"file:网页/a.html"};
  EXPECT_EQ(workIDHints(listOf({a, b}).Encode()), "uuid-1、file:网页/a.html、网页/a.html、物料/b.png");
  EXPECT_EQ(workIDHints("not json"), "");

  SessionConstraints c;
  EXPECT_EQ(formatConstraints(c), "");
  c.DraftOnly = true;
  c.PublishOK = true;
  EXPECT_EQ(formatConstraints(c), "仅草稿");
  c.NoPublish = true;
  EXPECT_EQ(formatConstraints(c), "不发布；仅草稿");
}

TEST(Rollover, Threshold) {
  struct Row {
    int64_t window, used;
    bool want;
  };
  const std::vector<Row> rows = {
      {0, 100000, false}, {100000, 39322, true}, {100000, 39321, false},
      {10000, 6000, true}, {10000, 5999, false}, {-5, 100, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.window * 1000000 + r.used);
    State s;
    s.Summary = "旧摘要";
    EXPECT_EQ(ApplyRolloverSheet(&s, r.window, r.used, "", "交接"), r.want);
    EXPECT_EQ(s.Summary, r.want ? "交接" : "旧摘要");
  }
  EXPECT_FALSE(ApplyRolloverSheet(nullptr, 10, 10, "", ""));

  // Unknown prompt size: characters (not bytes) of the summary and rounds.
  State s;
  s.Summary = std::string(3, 'a') + "摘要";  // 5 characters, 9 bytes
  EXPECT_FALSE(ApplyRolloverSheet(&s, 20, 0, "最近三轮最近", "交接"));  // 5 + 6 < 12
  EXPECT_TRUE(ApplyRolloverSheet(&s, 20, -1, "最近三轮最近三轮", "交接"));  // 5 + 8 >= 12
}

TEST(Rollover, BuiltSheet) {
  State s;
  s.Summary = "[当前目标] 改版\n[已完成项] 首页";
  ForceRollover(&s, "");
  EXPECT_EQ(s.Summary, "----会话交接单----\n目标：改版\n已完成：首页\n关键标识：无\n未完成：无\n用户约定：无");

  State empty;
  ForceRollover(&empty, "");
  EXPECT_EQ(empty.Summary, kEmptySheet);
  ForceRollover(nullptr, "");

  // The open part comes from the work list when the agreements are blank;
  // its brief already names the work folder, so no paths are added.
  State work;
  work.Summary = "[当前目标] 改版";
  WorkItem t1 = item("t1");
  t1.Refs = {"uuid-9"};
  work.PendingWork = listOf({t1}, 0, "w-3").Encode();
  work.WorkID = "w-3";
  work.Constraints.NoPublish = true;
  const State before = work;
  ASSERT_TRUE(ApplyRolloverSheet(&work, 10, 10, "", ""));
  EXPECT_EQ(work.Summary,
            "----会话交接单----\n目标：改版\n已完成：无\n关键标识：uuid-9\n"
            "未完成：未完成待办（工件/chat/w-3/清单.md）：完成 0 / 失败 0 / 剩余 1 / 共 1\n下一项：local — 做 t1\n"
            "用户约定：不发布");
  State unchanged = work;
  unchanged.Summary = before.Summary;
  EXPECT_EQ(unchanged, before);  // only the summary changes

  work.Summary = "[当前目标] 改版\n[约定与待办] 先做首页";
  ForceRollover(&work, " 给定的交接 ");
  EXPECT_EQ(work.Summary,
            "给定的交接\n进度 工件/chat/w-3/进度.md\n断点 工件/chat/w-3/断点.md\n"
            "本项对话 工件/chat/w-3/turn/对话.md\n本项状态 工件/chat/w-3/turn/状态.md");
}

// A sheet that is still the summary at the next rollover gives its own
// values again instead of being cut into the goal of a sheet inside a sheet.
TEST(Rollover, SheetRolledOverAgain) {
  State s;
  s.Summary = BuildHandoffSheet("改版首页", "换了标题\n改了页脚", "", "先不发布", "");
  const std::string first = s.Summary;
  ForceRollover(&s, "");
  EXPECT_EQ(s.Summary, first);
  EXPECT_EQ(splitSummarySlots(first), (SummaryParts{"改版首页", "换了标题\n改了页脚", "先不发布"}));
  EXPECT_EQ(splitSummarySlots(kEmptySheet), (SummaryParts{}));

  // An open part that was the work brief is the list's brief of now.
  State work;
  work.Summary = "[当前目标] 改版";
  work.WorkID = "w-3";
  work.PendingWork = listOf({item("t1")}, 0, "w-3").Encode();
  ForceRollover(&work, "");
  work.PendingWork = listOf({item("t1", "done")}, 0, "w-3").Encode();
  ForceRollover(&work, "");
  EXPECT_EQ(work.Summary,
            "----会话交接单----\n目标：改版\n已完成：无\n关键标识：无\n"
            "未完成：未完成待办（工件/chat/w-3/清单.md）：完成 1 / 失败 0 / 剩余 0 / 共 1\n已没有未完成项。\n"
            "用户约定：无");

  // The work paths after a sheet are not part of its last value.
  State paths;
  paths.WorkID = "w-4";
  paths.Summary = "[当前目标] 改版\n[约定与待办] 先做首页";
  ForceRollover(&paths, "");
  const std::string once = paths.Summary;
  ForceRollover(&paths, "");
  EXPECT_EQ(paths.Summary, once);
}

TEST(Rollover, WorkPaths) {
  State s;
  EXPECT_EQ(withWorkPaths(&s, "单"), "单");
  EXPECT_EQ(withWorkPaths(nullptr, "单"), "单");
  s.WorkID = "j-4";
  EXPECT_EQ(withWorkPaths(&s, "见 工件/chat/w-1/进度.md"), "见 工件/chat/w-1/进度.md");
  EXPECT_EQ(withWorkPaths(&s, "见 工件/job/j-4"), "见 工件/job/j-4");
  EXPECT_EQ(withWorkPaths(&s, " 单 "),
            "单\n进度 工件/job/j-4/进度.md\n断点 工件/job/j-4/断点.md\n"
            "本项对话 工件/job/j-4/turn/对话.md\n本项状态 工件/job/j-4/turn/状态.md");
}

}  // namespace
}  // namespace tevako::kernel::dialogue
