/*
 * Checks how work that failed is handed on: whom a list is routed to, what the user gets asked or
 * told, and how a failed item is rewritten for another executor or split by target. Lists are
 * built in memory, passed to one routing function, and the returned text or list is compared.
 * RewriteFailedRoute and SplitFailedTargets answer with a Reroute, which holds a changed flag, a
 * note and the new list. The constraint text they leave on an item matters beyond display, because
 * an item that was already rerouted must not be rerouted the same way again. The closing tests
 * cover the target and dependency helpers and the merged view of one executor's open items.
 */
#include "kernel/routing/reroute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../work/work_helpers.h"

namespace tevako::kernel::routing {

using namespace work;

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::item;
using testing::listOf;

// The remaining fields keep what item() gives them. Later expectations rely on that, for example
// on a What of "做 t1" for the id t1.
WorkItem failedItem(std::string id, std::string reason, std::vector<std::string> deps = {}) {
  WorkItem it = item(std::move(id), "fail", std::move(deps));
  it.LastReason = std::move(reason);
  return it;
}

// Leaves the status at item()'s default, which routing counts as open. That is what sets it apart
// from failedItem(id, "need_user"), which nobody is waiting on.
WorkItem waiting(std::string id, std::string reason) {
  WorkItem it = item(std::move(id));
  it.LastReason = std::move(reason);
  return it;
}

TEST(RouteHint, WhoTakesOver) {
  // Two targets with none of them done make t1 splittable. The same list without targets routes to
  // 用户, so the targets alone turn the answer into 换路.
  WorkItem split = failedItem("t1", "tool_error");
  split.Targets = {"网页/a.html", "网页/b.html"};
  struct Row {
    std::string name;
    WorkList list;
    std::string want;
  };
  // The rows together fix the precedence. An open need_user item wins even over a failure that
  // blocks t2. A failure goes to the user when open work depends on it or when no open work is
  // left, and stays silent while unrelated work can go on. A blank reason, or no_capability, gives
  // no route even with nothing open.
  const std::vector<Row> rows = {
      {"the user decides first", listOf({failedItem("t1", "tool_error"), item("t2", "", {"t1"}), waiting("t3", "need_user")}), "接待"},
      {"a failure that blocks open work", listOf({failedItem("t1", "tool_error"), item("t2", "", {"t1"})}), "用户"},
      {"one that blocks nothing while work is open", listOf({failedItem("t1", "tool_error"), item("t2")}), ""},
      {"once nothing is open", listOf({failedItem("t1", "tool_error"), item("t2", "done")}), "用户"},
      {"can be split", listOf({split, item("t2", "", {"t1"})}), "换路"},
      {"no road for no_capability", listOf({failedItem("t1", "no_capability")}), ""},
      {"a blank reason", listOf({failedItem("t1", " ")}), ""},
      {"a need_user item that is not open", listOf({failedItem("t1", "need_user")}), ""},
      {"nothing", WorkList{}, ""},
  };
  for (const Row& r : rows) {
    // Names the row in a failure message; since EXPECT does not stop the loop, one run reports all
    // broken rows.
    SCOPED_TRACE(r.name);
    EXPECT_EQ(RouteHint(r.list), r.want);
  }
}

TEST(NeedUserAsk, FirstWaitingItem) {
  WorkItem blank = waiting("t1", "need_user");
  blank.What = " ";
  // With What empty the question falls back to Goal, trimmed: " 选配色 " is asked as 选配色.
  WorkItem goal = waiting("t2", "need_user");
  goal.What = "";
  goal.Goal = " 选配色 ";
  EXPECT_EQ(NeedUserAsk(listOf({goal})), "这项需要你决定：选配色");
  // The finished t0 is passed over, so the question is about t5.
  EXPECT_EQ(NeedUserAsk(listOf({item("t0", "done"), waiting("t5", "need_user")})), "这项需要你决定：做 t5");
  // The first waiting item decides alone. blank has no usable text, and the search does not move
  // on to goal, so the general sentence comes back.
  EXPECT_EQ(NeedUserAsk(listOf({blank, goal})), "需要你决定下一步。");
  EXPECT_EQ(NeedUserAsk(listOf({failedItem("t1", "need_user")})), "需要你决定下一步。");
}

TEST(RewriteFailedRoute, SwapThenPipe) {
  WorkItem api = failedItem("t2", "tool_error");
  api.Who = "api";
  // t2 failed and t3 depends on it. The version starts at 7 so that the rewrite's increment to 8
  // can be seen.
  const WorkList l = listOf({item("t1", "done"), api, item("t3", "", {"t2"})}, 7);
  const Reroute r = RewriteFailedRoute(l);
  ASSERT_TRUE(r.changed);
  EXPECT_EQ(r.note, "t2 由 api 换成 local");
  EXPECT_EQ(r.list.Version, 8);
  const WorkItem& swapped = r.list.Items[1];
  EXPECT_EQ(swapped.Status, "pending");
  EXPECT_EQ(swapped.Who, "local");
  EXPECT_EQ(swapped.LastReason, "tool_error");  // kept, so a new failure counts as repeated
  // This constraint tells the next executor what changed, and it stays on the item as the record
  // that the swap has been used.
  EXPECT_THAT(swapped.Constraints, ElementsAre("已换同类：由 api 换成 local 重做本项、沿用原目标、不要再走上次报错的做法"));
  EXPECT_EQ(l.Items[1].Who, "api");  // the given list is untouched

  // Failed again: the marker stops a second swap.
  WorkList again = r.list;
  again.Items[1].Status = "fail";
  const Reroute none = RewriteFailedRoute(again);
  EXPECT_FALSE(none.changed);
  EXPECT_EQ(none.note, "");
  // An unchanged result still carries the full list, version included, so a caller can take r.list
  // without looking at changed.
  EXPECT_EQ(none.list, again);

  // Here the wording of What, a format conversion written to drafts, selects the datapipe rewrite
  // instead of a plain change of executor.
  WorkItem batch = failedItem("t2", "out_of_scope");
  batch.What = "把 JSON 转 Markdown 写进草稿";
  const Reroute pipe = RewriteFailedRoute(listOf({batch, item("t3", "", {"t2"})}));
  ASSERT_TRUE(pipe.changed);
  EXPECT_EQ(pipe.note, "t2 批量读写改为 datapipe 一次完成");
  const WorkItem& p = pipe.list.Items[0];
  EXPECT_EQ(p.Who, "local");
  // The old What moves into Goal before What is overwritten with the datapipe instruction;
  // otherwise the aim of the item would be lost.
  EXPECT_EQ(p.Goal, "把 JSON 转 Markdown 写进草稿");
  EXPECT_EQ(p.What, "用 datapipe 一次完成，不要逐条 readfile/writefile。src 用 prior，写到草稿/。");
  EXPECT_THAT(p.Constraints, ElementsAre("已换管道：改用 datapipe 一次完成、src 用上一步产物、落到草稿目录、不要逐条读写"));
  WorkList pipedAgain = pipe.list;
  pipedAgain.Items[0].Status = "fail";
  // Progress complains of item-by-item reads and writes once more, yet an item already moved to
  // datapipe is not rewritten a second time.
  pipedAgain.Items[0].Progress = "逐条读写还是失败";
  EXPECT_FALSE(RewriteFailedRoute(pipedAgain).changed);

  EXPECT_FALSE(RewriteFailedRoute(listOf({item("t1")})).changed);
}

TEST(SplitFailedTargets, ForksTheRemainingTargets) {
  // The dependency on itself and the blank one are there to be filtered: the forks below depend on
  // t1 alone.
  WorkItem f = failedItem("t2", "tool_error", {"t1", "t2", " "});
  f.What = "改三页的标题";
  // Five entries come down to three targets after trimming, dropping the empty one and removing
  // the repeated b.html.
  f.Targets = {"网页/a.html", " 网页/b.html ", "网页/c.html", "网页/b.html", ""};
  // Matches 网页/a.html although slash and case differ, so a.html counts as done and b and c remain.
  f.Changed = {"网页\\A.html"};
  f.Constraints = {"不发布"};
  f.Inputs = {"uuid-1"};
  // Ids up to t4 are taken, so the forks become t5 and t6.
  const WorkList l = listOf({item("t1", "done"), f, item("t3", "", {"t2", "t1"}), item("t4", "", {"t1"})}, 2);
  ASSERT_EQ(RouteHint(l), "换路");
  const Reroute r = SplitFailedTargets(l);
  ASSERT_TRUE(r.changed);
  EXPECT_EQ(r.note, "t2 已做成 网页/a.html，未做成 网页/b.html、网页/c.html，拆成 t5、t6");
  EXPECT_EQ(r.list.Version, 3);
  // The forks stand directly after the item they came from, ahead of t3, which has to wait for
  // them.
  EXPECT_THAT(testing::ids(r.list), ElementsAre("t1", "t2", "t5", "t6", "t3", "t4"));
  const WorkItem& done = r.list.Items[1];
  // One target was achieved, so the original closes as done and keeps just that target.
  EXPECT_EQ(done.Status, "done");
  EXPECT_THAT(done.Targets, ElementsAre("网页/a.html"));
  EXPECT_EQ(done.Progress, "已做成部分目标，其余已拆出续做");
  const WorkItem& fork = r.list.Items[2];
  EXPECT_EQ(fork.Who, "local");
  EXPECT_EQ(fork.Status, "pending");
  EXPECT_EQ(fork.What, "改三页的标题（只做目标：网页/b.html）");
  EXPECT_EQ(fork.Goal, "改三页的标题：网页/b.html");
  EXPECT_EQ(fork.TargetFile, "网页/b.html");
  EXPECT_THAT(fork.Targets, ElementsAre("网页/b.html"));
  EXPECT_THAT(fork.DependsOn, ElementsAre("t1"));
  EXPECT_THAT(fork.Inputs, ElementsAre("uuid-1"));
  EXPECT_THAT(fork.Constraints, ElementsAre("不发布", "失败换路：只做目标 网页/b.html、其余目标已拆成单独项"));
  // The old failure reason is cleared, since a fork is a new attempt and has not failed yet.
  EXPECT_EQ(fork.LastReason, "");
  // t3 depended on t2 and t1. t2 is taken out and both forks are appended, so t3 waits for the two
  // remaining targets.
  EXPECT_THAT(r.list.Items[4].DependsOn, ElementsAre("t1", "t5", "t6"));
  EXPECT_THAT(r.list.Items[5].DependsOn, ElementsAre("t1"));

  // A fork that fails again is never split again.
  WorkItem refailed = fork;
  refailed.Status = "fail";
  refailed.LastReason = "tool_error";
  // Two targets would normally make a failed item splittable, so the refusal has to come from what
  // the first split left on the fork.
  refailed.Targets = {"网页/b.html", "网页/d.html"};
  EXPECT_FALSE(canSplitFailed(refailed));
  EXPECT_FALSE(SplitFailedTargets(listOf({refailed})).changed);
}

TEST(SplitFailedTargets, NothingDoneAndTheSizeBound) {
  WorkItem f = failedItem("t1", "missing_input");
  f.Targets = {"报价 A|B", "报价 C"};
  const Reroute r = SplitFailedTargets(listOf({f}));
  ASSERT_TRUE(r.changed);
  EXPECT_EQ(r.note, "t1 未做成 报价 A|B、报价 C，拆成 t2、t3");
  // With nothing achieved the original is cancelled rather than done, and its targets move
  // entirely to the forks.
  EXPECT_EQ(r.list.Items[0].Status, "cancelled");
  EXPECT_EQ(r.list.Items[0].Progress, "多个目标都未做成，已拆成单独待办");
  EXPECT_THAT(r.list.Items[0].Targets, IsEmpty());
  // The bar in "A|B" becomes a space in the fork's What and constraint, while the note above keeps
  // it.
  EXPECT_EQ(r.list.Items[1].What, "做 t1（只做目标：报价 A B）");
  // These targets are names, not file paths, so TargetFile stays empty, unlike 网页/b.html in the
  // previous test.
  EXPECT_EQ(r.list.Items[1].TargetFile, "");
  EXPECT_EQ(r.list.Items[1].Constraints.back(), "失败换路：只做目标 报价 A B、其余目标已拆成单独项");

  // 199 items and two more targets would make 201.
  std::vector<WorkItem> many{f};
  for (int i = 2; i <= 199; ++i) many.push_back(item("t" + std::to_string(i), "done"));
  EXPECT_FALSE(SplitFailedTargets(listOf(many)).changed);
  // Now 198 items plus two forks make exactly 200, which is still allowed. The original counts
  // too, because it stays in the list as cancelled.
  many.pop_back();
  EXPECT_TRUE(SplitFailedTargets(listOf(many)).changed);
}

TEST(FailHandback, Texts) {
  WorkItem one = failedItem("t2", "tool_error");
  one.What = "";
  // Stands in for the empty What in the brackets after the id.
  one.Goal = "改 网页/a.html";
  one.Targets = {"网页/a.html"};
  EXPECT_EQ(FailHandback(listOf({one})),
            "卡在 t2（改 网页/a.html）。原因：工具报错（tool_error）。已做成的目标：无。还没做成：网页/a.html。");
  WorkItem batch = failedItem("t3", "out_of_scope");
  batch.What = "逐条 readfile 再写";
  // Without Targets, the reference is reported as what was achieved and the sentence about open
  // targets is left out. The item-by-item wording also brings in the datapipe advice.
  batch.Refs = {"uuid-9"};
  EXPECT_EQ(FailHandback(listOf({batch, item("t4")})),
            "卡在 t3（逐条 readfile 再写）。原因：任务超出范围（out_of_scope）。已做成的目标：uuid-9。"
            "批量取数和转格式改用 datapipe，一次写到草稿或工件，不要逐条读写。");
  EXPECT_EQ(FailHandback(listOf({failedItem("t1", "no_capability")})), "这项做不下去了，需要你决定下一步。");

  // An unknown code gets the general phrase but stays visible in brackets; a blank one drops the
  // brackets too.
  EXPECT_EQ(failReasonText("need_capability"), "执行失败（need_capability）");
  EXPECT_EQ(failReasonText(" "), "执行失败");
  EXPECT_EQ(failReasonText("context_overflow"), "上下文超窗口（context_overflow）");
  EXPECT_EQ(accomplishedText(item("t1")), "无");
}

TEST(Targets, SameTargetAndPartition) {
  struct Row {
    std::string a, b;
    bool want;
  };
  // The file: prefix, slash direction, letter case and outer slashes do not count. A bare file
  // name matches a path ending in it, but only at a slash, so ba.html is not a.html. Empty targets
  // match nothing, not even each other.
  const std::vector<Row> rows = {
      {"file:网页/A.html", "网页\\a.html", true}, {"a.html", "网页/a.html", true},
      {"网页/a.html/", "/网页/a.html", true},     {"ba.html", "a.html", false},
      {"", "", false},                           {"file:", "x", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.a + " | " + r.b);
    EXPECT_EQ(sameTarget(r.a, r.b), r.want);
  }
  EXPECT_EQ(normTarget(" file:\\网页\\a.html/ "), "网页/a.html");
  // Both copies of t1 go, and the blank entry with them.
  EXPECT_THAT(withoutDep({"t1", " ", "t2", "t1"}, "t1"), ElementsAre("t2"));
  // The second value tells whether the old id was present. Replacements go to the end instead of
  // taking t2's place.
  auto [deps, had] = replaceDep({"t2", "t1"}, "t2", {"t5", "t6"});
  EXPECT_TRUE(had);
  EXPECT_THAT(deps, ElementsAre("t1", "t5", "t6"));
  EXPECT_FALSE(replaceDep({"t1"}, "t2", {"t5"}).second);
}

TEST(OpenItemsOf, MergedView) {
  WorkItem a = item("t1");
  a.Who = "api";
  a.Goal = "目标一";
  a.Targets = {"x"};
  a.Needs = {"quote"};
  WorkItem b = item("t2");
  b.Who = "api";
  b.Targets = {"x", "y"};
  b.Inputs = {"in"};
  b.Needs = {"quote", "upload"};
  b.Loaded = {"quote"};
  // Belongs to api but is finished, so it must not show up in the merged item.
  WorkItem done = item("t3", "done");
  done.Who = "api";
  const WorkItem m = OpenItemsOf(listOf({a, item("t0"), b, done}), "api");
  EXPECT_EQ(m.Who, "api");
  EXPECT_EQ(m.What, "做 t1；做 t2");
  // b has no goal, yet its place is joined in, which leaves the trailing separator.
  EXPECT_EQ(m.Goal, "目标一；");
  // Targets are concatenated and keep the repeated x, whereas Needs below is merged without
  // repeats.
  EXPECT_THAT(m.Targets, ElementsAre("x", "x", "y"));
  EXPECT_THAT(m.Inputs, ElementsAre("in"));
  EXPECT_THAT(m.Needs, ElementsAre("quote", "upload"));
  EXPECT_THAT(m.Loaded, ElementsAre("quote"));
  EXPECT_EQ(m.ID, "");
  // With nothing open for the executor the result is a default item; not even Who is filled in.
  EXPECT_EQ(OpenItemsOf(listOf({done}), "api"), WorkItem{});
}

}  // namespace
}  // namespace tevako::kernel::routing
