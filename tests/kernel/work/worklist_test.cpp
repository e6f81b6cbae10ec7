/*
 * Checks how a work list picks its next item and how it changes as items finish, fail or stall.
 * The queries decide which item is current from status, dependencies and open questions to the
 * customer. FinishCurrentNote settles that item, then either hands its references on to later
 * items or cancels those that relied on it, and raises the version. The remaining cases call the
 * steps beneath this directly: the cascade, cycle repair, input seeding and the merging of
 * results.
 */
#include "kernel/work/worklist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "work_helpers.h"

namespace tevako::kernel::work {
namespace {

using testing::item;
using testing::listOf;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Returns the raw statuses in list order, so an open item made by item() shows up as "" and not as
// "pending".
std::vector<std::string> statuses(const WorkList& l) {
  std::vector<std::string> out;
  for (const WorkItem& it : l.Items) out.push_back(it.Status);
  return out;
}

TEST(WorkListQueries, EmptyList) {
  WorkList l;
  EXPECT_FALSE(l.HasPending());
  EXPECT_EQ(OpenWorkCount(l), 0);
  // An empty list has nothing pending but does not count as settled, so HasPending and AllSettled
  // are not opposites.
  EXPECT_FALSE(l.AllSettled());
  EXPECT_EQ(l.CurrentIndex(), -1);
  EXPECT_EQ(l.Current(), WorkItem{});
  EXPECT_EQ(l.Counts(), (WorkCounts{0, 0, 0, 0}));
  EXPECT_FALSE(l.OnlyAwaitingConfirm());
}

TEST(WorkListQueries, StatusesAreTrimmedButCaseSensitive) {
  WorkList l = listOf({item("t1", "Pending"), item("t2", "  pending "), item("t3", "done"), item("t4", " fail"),
              item("t5", "cancelled"), item("t6", "running")});
  // Only t2 is open: surrounding blanks are ignored, but the capital in "Pending" makes t1 some
  // other status.
  EXPECT_EQ(l.CurrentIndex(), 1);
  EXPECT_EQ(OpenWorkCount(l), 1);
  EXPECT_EQ(l.Counts(), (WorkCounts{1, 1, 3, 6}));
  EXPECT_FALSE(l.AllSettled());
  l.Items[1].Status = "done";
  EXPECT_FALSE(l.HasPending());
  EXPECT_TRUE(l.AllSettled());  // "Pending" and "running" are not open
  EXPECT_EQ(l.CurrentIndex(), -1);
}

TEST(WorkListQueries, DependenciesBlock) {
  struct Row {
    std::string name;
    WorkItem dep;  // t1, when present
    std::vector<std::string> deps;
    std::string waitingTarget;
    bool blocked;
  };
  // A failed dependency blocks only when both items work on the same page; a cancelled one or one
  // with an unfamiliar status does block. An id that is not in the list is ignored, and an item
  // naming itself waits for itself.
  const std::vector<Row> rows = {
      {"done dependency", item("t1", "done"), {"t1"}, "", false},
      {"open dependency", item("t1", ""), {"t1"}, "", true},
      {"failed on another page", item("t1", "fail", {}, "网页/b.html"), {"t1"}, "网页/a.html", false},
      {"failed on the same page", item("t1", "fail", {}, "网页/a.html"), {"t1"}, "网页/a.html", true},
      {"failed, both without a page", item("t1", "fail"), {"t1"}, "", false},
      {"cancelled dependency", item("t1", "cancelled"), {"t1"}, "", true},
      {"other status", item("t1", "waiting"), {"t1"}, "", true},
      {"unknown id", item("t1", "done"), {"t9"}, "", false},
      {"trimmed id", item("t1", ""), {" t1 "}, "", true},
      {"self dependency", item("t1", "done"), {"t2"}, "", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    WorkList l = listOf({r.dep, item("t2", "", r.deps, r.waitingTarget)});
    EXPECT_EQ(l.blocked(l.Items[1]), r.blocked);
    // An open t1 is current whether or not t2 is blocked. Once t1 is settled, t2 at index 1 is
    // next, or nothing (-1) when it is blocked, as in the cancelled row.
    EXPECT_EQ(l.CurrentIndex(), r.blocked ? (itemOpen(r.dep) ? 0 : -1) : (itemOpen(r.dep) ? 0 : 1));
  }
}

TEST(WorkListQueries, FailedDependencyTargetFromWhat) {
  // Neither item sets TargetFile, so the shared page must be found in the two tasks.
  WorkItem t1 = item("t1", "fail");
  t1.What = "改 网页/a.html 标题";
  WorkItem t2 = item("t2", "", {"t1"});
  t2.What = "再改 网页/a.html 页脚";
  WorkList l = listOf({t1, t2});
  EXPECT_TRUE(l.blocked(l.Items[1]));
}

TEST(WorkListQueries, AwaitingConfirmIsSkipped) {
  WorkItem a = item("t1");
  a.Constraints = {"只改首页", " 待确认：用A还是B "};
  WorkItem b = item("t2");
  // An empty question still holds the item back but adds nothing to the list of questions, so
  // three waiting items give two questions.
  b.Constraints = {"待确认： "};
  // Also blocked by t1, yet it still counts as waiting and its question is still listed.
  WorkItem blockedOne = item("t3", "", {"t1"});
  blockedOne.Constraints = {"待确认：要不要发布"};
  WorkList l = listOf({a, b, blockedOne, item("t4", "done")});
  EXPECT_EQ(l.CurrentIndex(), -1);
  EXPECT_TRUE(l.OnlyAwaitingConfirm());
  EXPECT_THAT(AwaitingConfirmQuestions(l), ElementsAre("用A还是B", "要不要发布"));

  l.Items.push_back(item("t5"));
  EXPECT_FALSE(l.OnlyAwaitingConfirm());
  EXPECT_EQ(l.CurrentIndex(), 4);
  EXPECT_EQ(l.Current().ID, "t5");
}

TEST(WorkListQueries, ByIDAndMentions) {
  WorkList l = listOf({item("t1"), item("t2"), item("t1", "done")});
  ASSERT_NE(l.byID(" t1 "), nullptr);
  // With a repeated id the first item wins; the done t1 at index 2 cannot be reached this way.
  EXPECT_EQ(l.byID("t1"), &l.Items[0]);
  EXPECT_EQ(l.byID(""), nullptr);
  EXPECT_EQ(l.byID("t3"), nullptr);

  struct Row {
    std::string input, id;
    bool named;
  };
  // A letter or digit next to the id hides it, while Chinese text, a comma or "_" does not. In
  // "t12 与 t1" the search must go on after the first near miss.
  const std::vector<Row> rows = {
      {"用t1的结果", "t1", true}, {"t1,t2", "t2", true},     {" t1 ", "t1", true},
      {"t12 的结果", "t1", false}, {"xt1", "t1", false},     {"t1_x", "t1", true},
      {"t12 与 t1", "t1", true},  {"", "t1", false},        {"t1", " ", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    EXPECT_EQ(inputMentionsWorkID(r.input, r.id), r.named);
  }
}

TEST(FinishCurrentNote, SuccessRecordsTheCleanedYield) {
  WorkItem first = item("t1");
  first.Progress = "old";
  first.Refs = {"old-ref"};
  WorkList l = listOf({first, item("t2")}, 4);
  // The closing comment marker is removed from the text, since it would end the progress note in
  // the Markdown file early. Old progress and references are replaced, and both spellings of the
  // page count as one change.
  ASSERT_TRUE(l.FinishCurrentNote(true, {"改好了 --> 下一步", {"网页\\a.html", "网页/a.html"}, {"uuid-1"}}));
  const WorkItem& done = l.Items[0];
  EXPECT_EQ(done.Status, "done");
  EXPECT_EQ(done.Progress, "改好了 下一步");
  EXPECT_THAT(done.Changed, ElementsAre("网页/a.html"));
  // The changed page is added to the references with a "file:" prefix.
  EXPECT_THAT(done.Refs, ElementsAre("uuid-1", "file:网页/a.html"));
  EXPECT_EQ(l.Version, 5);
  // The next item receives the path-like reference, not the record id.
  EXPECT_THAT(l.Items[1].Inputs, ElementsAre("file:网页/a.html"));
  EXPECT_EQ(l.CurrentIndex(), 1);

  ASSERT_TRUE(l.FinishCurrent(true));
  EXPECT_EQ(l.Items[1].Progress, "");
  // Nothing is open any more, so the call returns false and leaves the version at 6, after 4 to 5
  // and 5 to 6.
  EXPECT_FALSE(l.FinishCurrent(true));
  EXPECT_EQ(l.Version, 6);
}

TEST(FinishCurrentNote, FailureCascades) {
  // t1 fails on 网页/a.html without a yield.
  WorkItem t1 = item("t1", "", {}, "网页/a.html");
  WorkItem t2 = item("t2", "", {"t1"});
  t2.Inputs = {"用 t1 的结果"};
  WorkItem t3 = item("t3");
  t3.What = "改 网页/a.html 的页脚";
  WorkItem t4 = item("t4", "", {"t2"});
  t4.Inputs = {"t2 的输出"};
  WorkItem t5 = item("t5", "", {"t1"}, "网页/b.html");
  t5.Inputs = {"自己找素材"};
  WorkItem t6 = item("t6", "done", {}, "网页/a.html");
  // t2 goes because it uses t1's result, t3 because its task names the same page, and t4 because
  // it uses t2's. t5 depends on t1 too, but has another page and inputs of its own, so it stays
  // open; the finished t6 is not touched.
  WorkList l = listOf({t1, t2, t3, t4, t5, t6});
  ASSERT_TRUE(l.FinishCurrent(false));
  EXPECT_THAT(statuses(l), ElementsAre("fail", "cancelled", "cancelled", "cancelled", "", "done"));
  EXPECT_EQ(l.Current().ID, "t5");

  // With a yield, only the items on the same page go.
  WorkList y = listOf({t1, t2, t3, t4, t5});
  // A lone reference is enough to count as a yield, which spares t2 and with it t4.
  ASSERT_TRUE(y.FinishCurrentNote(false, {"", {}, {"uuid-9"}}));
  EXPECT_THAT(statuses(y), ElementsAre("fail", "", "cancelled", "", ""));
  EXPECT_EQ(y.Current().ID, "t2");  // a failure on another page does not block
}

TEST(CascadeCancel, LaterItemsOfOnePassSeeEarlierCancels) {
  // t4 stands before t2 in the list: the pass repeats until nothing changes.
  WorkItem t4 = item("t4", "", {"t2"});
  t4.Inputs = {"t2"};
  WorkItem t2 = item("t2", "", {"t1"});
  t2.Inputs = {"t1"};
  // Waiting for an answer does not protect an item from the cascade.
  WorkItem blocked = item("t5", "", {"t1"});
  blocked.Inputs = {"t1"};
  blocked.Constraints = {"待确认：要吗"};
  WorkList l = listOf({item("t1", "fail"), t4, t2, blocked});
  l.cascadeCancel("t1", "");
  EXPECT_THAT(statuses(l), ElementsAre("fail", "cancelled", "cancelled", "cancelled"));
}

TEST(MarkCurrentStall, CountsToThree) {
  WorkItem t1 = item("t1");
  // Starts at 1, so the first stall gives 2 and the second reaches the limit of 3. The status
  // stays open; the return value only tells the caller that the limit is reached.
  t1.FailTimes = 1;
  WorkList l = listOf({t1});
  EXPECT_FALSE(l.MarkCurrentStall());
  EXPECT_EQ(l.Items[0].FailTimes, 2);
  EXPECT_TRUE(l.MarkCurrentStall());
  EXPECT_EQ(l.Items[0].FailTimes, 3);
  EXPECT_EQ(l.Items[0].Status, "");
  EXPECT_EQ(l.Version, 2);
  WorkList none;
  // With no current item the answer is true as well, but the version does not move.
  EXPECT_TRUE(none.MarkCurrentStall());
  EXPECT_EQ(none.Version, 0);
}

TEST(SanitizeDAG, BreaksCyclesOnly) {
  // t1 and t2 form the cycle, and t3 and t7 hang on it, so all four are cleared; t7 loses t6 as
  // well. The unknown t9 and t5's dependency on itself are not treated as cycles and stay, so t6
  // keeps both of its entries.
  WorkList l = listOf({item("t1", "", {"t2"}), item("t2", "", {"t1"}), item("t3", "", {"t1"}),
              item("t4", "", {"t9"}), item("t5", "", {"t5"}), item("t6", "", {"t4", "t5"}),
              item("t7", "", {"t3", "t6"})});
  l.SanitizeDAG();
  EXPECT_THAT(l.Items[0].DependsOn, IsEmpty());
  EXPECT_THAT(l.Items[1].DependsOn, IsEmpty());
  EXPECT_THAT(l.Items[2].DependsOn, IsEmpty());
  EXPECT_THAT(l.Items[3].DependsOn, ElementsAre("t9"));
  EXPECT_THAT(l.Items[4].DependsOn, ElementsAre("t5"));
  EXPECT_THAT(l.Items[5].DependsOn, ElementsAre("t4", "t5"));
  EXPECT_THAT(l.Items[6].DependsOn, IsEmpty());  // depends on t3, which hung on the cycle
  EXPECT_TRUE(l.blocked(l.Items[4]));

  // The repeated t1 must not make t2 look like part of a cycle, and the repair must not remove the
  // duplicate either.
  WorkList acyclic = listOf({item("t1"), item("t2", "", {"t1", "t1"}), item("t3", "", {"t2", "t1"})});
  WorkList before = acyclic;
  acyclic.SanitizeDAG();
  EXPECT_EQ(acyclic, before);
}

TEST(SanitizeDAG, SharedIDsShareOneInDegree) {
  // Two items named t1: one waits for t2, which waits for t1 — a cycle
  // through the shared id.
  WorkList l = listOf({item("t1"), item("t1", "", {"t2"}), item("t2", "", {"t1"}), item("t3", "", {"t2"})});
  l.SanitizeDAG();
  for (const WorkItem& it : l.Items) EXPECT_THAT(it.DependsOn, IsEmpty()) << it.ID;
}

TEST(SeedNextInputs, DependantsFirstThenTheNextItem) {
  WorkItem t3 = item("t3", "", {" t1 "});
  t3.Inputs = {"file:网页/a.html"};
  WorkList l = listOf({item("t1", "done"), item("t2"), t3, item("t4", "", {"t1"}), item("t5", "done", {"t1"})});
  // "uuid-123" does not look like a path and is dropped, and blanks are trimmed. Entries are
  // compared as text, so the page with and without "file:" counts as two.
  seedNextInputs(l, "t1", {"file:网页/a.html", "uuid-123", " 物料/b.png ", "a\\b", "网页/a.html"});
  // t2 does not depend on t1 but is the next open item, so it is served as well.
  EXPECT_THAT(l.Items[1].Inputs, ElementsAre("file:网页/a.html", "物料/b.png", "a\\b", "网页/a.html"));
  // The padded " t1 " still matches, and the page t3 already had is not added twice.
  EXPECT_THAT(l.Items[2].Inputs, ElementsAre("file:网页/a.html", "物料/b.png", "a\\b", "网页/a.html"));
  EXPECT_THAT(l.Items[3].Inputs, ElementsAre("file:网页/a.html", "物料/b.png", "a\\b", "网页/a.html"));
  EXPECT_THAT(l.Items[4].Inputs, IsEmpty());

  // A dependant that also follows is served once; a settled next item not at all.
  WorkList m = listOf({item("t1"), item("t2", "", {"t1"})});
  seedNextInputs(m, "t1", {"x.md"});
  EXPECT_THAT(m.Items[1].Inputs, ElementsAre("x.md"));
  WorkList n = listOf({item("t1"), item("t2", "cancelled")});
  seedNextInputs(n, "t1", {"x.md"});
  EXPECT_THAT(n.Items[1].Inputs, IsEmpty());
  // Nothing for identifiers only, an unknown id or a blank id.
  WorkList o = listOf({item("t1"), item("t2")});
  seedNextInputs(o, "t1", {"uuid-1", " "});
  seedNextInputs(o, "t9", {"x.md"});
  seedNextInputs(o, " ", {"x.md"});
  EXPECT_THAT(o.Items[1].Inputs, IsEmpty());
}

TEST(CopyItemYield, MergesOnce) {
  WorkItem dst = item("t1");
  dst.Changed = {"a.html"};
  WorkItem src = item("t9");
  src.Progress = "旧进展";
  src.Changed = {"a.html", "b.html"};
  src.Refs = {"r1"};
  // An empty progress is filled from the source. The second call below shows that one already set
  // is kept and that repeated merging adds no duplicates.
  copyItemYield(dst, src);
  EXPECT_EQ(dst.Progress, "旧进展");
  EXPECT_THAT(dst.Changed, ElementsAre("a.html", "b.html"));
  EXPECT_THAT(dst.Refs, ElementsAre("r1"));
  dst.Progress = "新进展";
  copyItemYield(dst, src);
  EXPECT_EQ(dst.Progress, "新进展");
  EXPECT_THAT(dst.Refs, ElementsAre("r1"));
}

}  // namespace
}  // namespace tevako::kernel::work
