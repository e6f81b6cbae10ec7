/*
 * Covers the steps that prepare and close work items: filling fields from the task text, choosing
 * a phase, adding to the summary, and recording a user's answer on items that wait for
 * confirmation. The last step ties in with CurrentIndex, which passes over items still holding a
 * 待确认 constraint. Replacing that constraint with the user's decision makes the item available
 * again.
 */
#include "kernel/work/lifecycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "work_helpers.h"

namespace tevako::kernel::work {
namespace {

using testing::listOf;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Carries two open questions, the second with a leading space, so that the prefix must be
// recognised after trimming. The plain constraint before them has to survive.
WorkItem awaiting(std::string id, std::string status = "") {
  WorkItem it;
  it.ID = std::move(id);
  it.Who = "local";
  it.What = "改 网页/a.html";
  it.Status = std::move(status);
  it.Constraints = {"只改首页", "待确认：用A还是B", " 待确认：要不要发布"};
  return it;
}

TEST(EnrichItemFromWhat, FillsGoalTargetAndTargets) {
  WorkItem it;
  // The page is already among the targets and must not appear twice. The full stop after b.css is
  // not part of the path.
  it.What = "改 网页/a.html，再同步 3f2a9c1e-11ee-be56 和 草稿/b.css。 以及 把首页的标题改成红色并且马上发布出去吧";
  it.Targets = {"网页/a.html"};
  EnrichItemFromWhat(it);
  EXPECT_EQ(it.Goal, it.What);
  EXPECT_EQ(it.TargetFile, "网页/a.html");
  EXPECT_THAT(it.Targets, ElementsAre("网页/a.html", "3f2a9c1e-11ee-be56", "草稿/b.css"));

  WorkItem kept;
  kept.What = "发文章 about.md";
  kept.Goal = "写完";
  kept.TargetFile = "网页/x.html";
  EnrichItemFromWhat(kept);
  EXPECT_EQ(kept.Goal, "写完");
  // A target file set beforehand is kept, and is added to the targets ahead of the path found in
  // the text.
  EXPECT_THAT(kept.Targets, ElementsAre("网页/x.html", "about.md"));

  WorkItem plain;
  plain.What = "查订单";
  EnrichItemFromWhat(plain);
  EXPECT_EQ(plain.TargetFile, "");
  EXPECT_THAT(plain.Targets, IsEmpty());
}

TEST(DetectPhase, ByRoleAndCurrentItem) {
  WorkItem bare;
  bare.ID = "t1";
  bare.Who = "api";
  bare.What = "查订单";
  WorkItem anchored = bare;
  anchored.Refs = {"uuid-1"};
  // Its only item is done, so there is no current item and the role alone decides the phase.
  const WorkList none = listOf({[] {
    WorkItem d;
    d.Who = "api";
    d.Status = "done";
    return d;
  }()});
  struct Row {
    std::string role;
    WorkList list;
    std::string phase;
  };
  // Only the last two roles react to the list here. 修改计划 moves to exec once the current item has
  // an anchor, in this case a ref; an open item without one stays in analyze. 接待 needs just a
  // current item.
  const std::vector<Row> rows = {
      {"配图", none, "exec"},           {"通用执行", none, "exec"},
      {"验收", none, "review"},         {"需求分析", none, "analyze"},
      {"架构设计", listOf({bare}), "analyze"},
      {"修改计划", none, "analyze"},    {"修改计划", listOf({bare}), "analyze"},
      {"修改计划", listOf({anchored}), "exec"},
      {"接待", none, "idle"},           {"接待", listOf({bare}), "exec"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.role);
    EXPECT_EQ(DetectPhase(r.role, r.list), r.phase);
  }
}

TEST(CloseTask, AppendsTheClosingLine) {
  EXPECT_EQ(CloseTask("", ""), std::make_pair(std::string(), std::string("[已完成项] 上一批待办已处理完")));
  EXPECT_EQ(CloseTask(" 旧摘要 \n", " 改好了首页 "),
            std::make_pair(std::string(), std::string("旧摘要\n[已完成项] 改好了首页")));
  // The note is cut at 120 characters, so the last of the 121 gives way to "…".
  std::string note(121, 'n');
  EXPECT_EQ(CloseTask("", note).second, "[已完成项] " + std::string(120, 'n') + "…");
  // The whole summary is limited to 800 characters: 795 old ones leave room for the line break and
  // "[已完成". The cut falls on the new line, not on the old text.
  std::string summary(795, 's');
  EXPECT_EQ(CloseTask(summary, "ok").second, summary + "\n[已完成" + "…");
}

TEST(AcceptAwaitingConfirm, RecordsTheAnswerOnAwaitingItems) {
  // A finished item with open questions gets the answer as well, although it cannot be dispatched
  // again.
  WorkItem done = awaiting("t3", "done");
  WorkItem plain;
  plain.ID = "t4";
  plain.Status = "done";
  plain.Constraints = {"只改首页"};
  const WorkList list = listOf({awaiting("t1"), awaiting("t2"), done, plain}, 7, "w-1");
  // Accepting depends on this: nothing in the list can be dispatched while the open items wait.
  ASSERT_EQ(list.CurrentIndex(), -1);

  AcceptResult r = AcceptAwaitingConfirm(list, "  好的，按这个做 ");
  ASSERT_TRUE(r.accepted);
  EXPECT_EQ(r.note, "已记下拍板，待确认项恢复可派");
  // Two questions on an item turn into one decision, not one for each question.
  for (int i : {0, 1, 2}) EXPECT_THAT(r.list.Items[i].Constraints, ElementsAre("只改首页", "用户决定：好的，按这个做"));
  EXPECT_THAT(r.list.Items[3].Constraints, ElementsAre("只改首页"));
  EXPECT_EQ(r.list.CurrentIndex(), 0);
  EXPECT_EQ(r.list.Version, 7);
  EXPECT_EQ(list.Items[0].Constraints.size(), 3u);  // the given list is untouched

  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "行";
  AcceptResult cut = AcceptAwaitingConfirm(list, hundred);
  ASSERT_TRUE(cut.accepted);
  // The answer is cut at 80 characters. 行 takes three bytes in UTF-8, hence 80 * 3 for the
  // byte-based substr.
  EXPECT_EQ(cut.list.Items[0].Constraints.back(), "用户决定：" + hundred.substr(0, 80 * 3) + "…");
}

TEST(AcceptAwaitingConfirm, LeavesNewTasksAndFreeListsAlone) {
  const WorkList list = listOf({awaiting("t1")});
  struct Row {
    std::string message;
    bool accepted;
  };
  // A message that sets out a new task is not taken as an answer, but an opening such as 可以 or
  // 刚才说的 turns the same kind of request into one.
  const std::vector<Row> rows = {
      {"", false},
      {"[[ref: |x]]", true},  // the plain form "[文件 x ]" is an answer, not a task
      // A reference token is read as its plain form, never as a new task.
      {"行[[ref:snippet:abc|选段]]", true},
      {"帮我新建 网页/b.html 和 网页/c.html", false},
      {"刚才说的，帮我改 网页/b.html", true},
      {"可以，帮我改 网页/b.html", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    AcceptResult got = AcceptAwaitingConfirm(list, r.message);
    EXPECT_EQ(got.accepted, r.accepted);
    if (!r.accepted) {
      EXPECT_EQ(got.list, list);
      EXPECT_EQ(got.note, "");
    }
  }

  // An open item with nothing to confirm can still be dispatched, so the list is not held up and
  // even a plain 好的 is not recorded.
  WorkItem free;
  free.ID = "t2";
  const WorkList notHeld = listOf({awaiting("t1"), free});
  EXPECT_FALSE(AcceptAwaitingConfirm(notHeld, "好的").accepted);
}

}  // namespace
}  // namespace tevako::kernel::work
