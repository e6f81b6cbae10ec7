/*
 * Covers what one item hands to the next and how the current item is put to the executor. A
 * settled item's progress, changed paths and refs form its yield; directPrior picks the yields an
 * item should see, and TaskPayload puts them into the item's JSON. StampItemYield and
 * CarryWorkYield pass the same data on through the list itself, the second across a new plan.
 * WorkPrompt wraps the payload of the current item in instructions, or explains why there is none.
 */
#include "kernel/work/task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "work_helpers.h"

namespace tevako::kernel::work {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::item;
using testing::listOf;

// A settled item with a yield.
WorkItem yielded(std::string id, std::string status, std::string progress, std::vector<std::string> refs = {}) {
  WorkItem it = item(std::move(id), std::move(status));
  it.Progress = std::move(progress);
  it.Refs = std::move(refs);
  return it;
}

// Keeps the order of directPrior, so the tests check sequence as well as membership.
std::vector<std::string> priorIDs(const WorkList& l, const WorkItem& it) {
  std::vector<std::string> ids;
  for (const PriorEntry& p : directPrior(l, it)) ids.push_back(p.ID);
  return ids;
}

// An unfinished or cancelled item yields nothing even with progress written, and a done one needs
// more than blanks. The status is trimmed for the comparison, but the progress is handed on with
// its blanks.
TEST(Yield, OnlySettledItemsWithSomethingToHandIn) {
  EXPECT_EQ(itemYield(yielded("t1", "pending", "做了一半")), std::nullopt);
  EXPECT_EQ(itemYield(yielded("t1", "done", "  ")), std::nullopt);
  EXPECT_EQ(itemYield(yielded("t1", "cancelled", "x")), std::nullopt);
  EXPECT_EQ(itemYield(yielded("t1", " fail ", " 没成 ", {" uuid-1 ", ""})),
            (PriorEntry{"t1", " 没成 ", {}, {"uuid-1"}}));

  std::vector<std::string> refs;
  for (int i = 0; i < 40; ++i) refs.push_back("id" + std::to_string(i));
  for (int i = 0; i < 5; ++i) refs.push_back("网页/p" + std::to_string(i) + ".html");
  // The cap applies to plain ids, not to paths, and paths move to the front: 5 paths plus 32 of
  // the 40 ids make 37, ending at id31. A negative cap keeps all 45.
  const auto capped = capWorkList(refs, 32);
  ASSERT_EQ(capped.size(), 37u);
  EXPECT_EQ(capped[0], "网页/p0.html");
  EXPECT_EQ(capped[4], "网页/p4.html");
  EXPECT_EQ(capped[5], "id0");
  EXPECT_EQ(capped[36], "id31");
  EXPECT_EQ(capWorkList(refs, -1).size(), 45u);
  // Trimming and removing repeats come before counting, so the second "a" does not use up the cap
  // of 1.
  EXPECT_THAT(capWorkList({"a", " a ", "", "x.md"}, 1), ElementsAre("x.md", "a"));

  EXPECT_EQ(latestWorkYield(listOf({yielded("t1", "done", "一"), yielded("t2", "done", "二"), item("t3")}))->ID, "t2");
  EXPECT_EQ(latestWorkYield(listOf({item("t1")})), std::nullopt);
}

TEST(Prior, DependenciesThenTheNearestEarlierYield) {
  {
    // t2 has no yield; walking back stops at t1, which is taken already.
    WorkItem t3 = item("t3", "", {"t1", "t2"});
    const WorkList l = listOf({yielded("t1", "fail", "超时"), item("t2", "done"), t3});
    EXPECT_THAT(priorIDs(l, t3), ElementsAre("t1"));
  }
  {
    WorkItem t3 = item("t3");
    // t2 is still open and has no yield, so the walk back goes past it to t1, although t3 does not
    // depend on either.
    const WorkList l = listOf({yielded("t1", "done", "写好"), item("t2"), t3});
    EXPECT_THAT(priorIDs(l, t3), ElementsAre("t1"));
  }
  {
    // The item's own id and the unknown t9 are skipped, and " t1 " is trimmed before the lookup.
    WorkItem t4 = item("t4", "", {"t4", " t1 ", "t9"});
    const WorkList l = listOf({yielded("t1", "done", "一"), yielded("t2", "done", "二"), yielded("t3", "done", "三"), t4});
    EXPECT_THAT(priorIDs(l, t4), ElementsAre("t1", "t3"));  // never its own, nor t2 behind t3
  }
  {
    // An item that is not in the list gets only its dependencies.
    WorkItem other = item("t9", "", {"t1"});
    const WorkList l = listOf({yielded("t1", "done", "一"), yielded("t2", "done", "二")});
    EXPECT_THAT(priorIDs(l, other), ElementsAre("t1"));
  }
}

TEST(TaskPayload, ExactJson) {
  WorkItem blank = item("t1");
  blank.Who = " ";
  blank.What = "";
  // With neither executor nor task there is nothing to dispatch, and the empty string says so.
  EXPECT_EQ(TaskPayload(listOf({blank}), blank), "");

  WorkItem plain = item("t1");
  plain.What = "改 网页/a.html 的 <h1> & 标题";
  EXPECT_EQ(TaskPayload(listOf({plain}), plain),
            R"({"id":"t1","who":"local","target_file":"网页/a.html","what":"改 网页/a.html 的 \u003ch1\u003e \u0026 标题",)"
            R"("goal":"改 网页/a.html 的 \u003ch1\u003e \u0026 标题"})");

  WorkItem t1 = yielded("t1", "done", "写了首页", {"uuid-1", "file:网页/index.html"});
  t1.Changed = {"网页/index.html"};
  WorkItem t2 = item("t2", "", {"t1"}, "网页/about.html");
  t2.Goal = " 关于页上线 ";
  t2.Targets = {"网页/about.html"};
  t2.DoneWhen = "文件存在：网页/about.html";
  t2.Inputs = {"uuid-1"};
  t2.Constraints = {"不发布"};
  t2.Needs = {"page-edit", " seo "};
  t2.Loaded = {"page-edit", "page-read"};
  // Inputs start with the item's own and add what t1 handed in, so uuid-1 is not repeated. Needs
  // are joined with the loaded names in the same way. In prior, the file reference comes before
  // the uuid, since paths go first.
  EXPECT_EQ(TaskPayload(listOf({t1, t2}), t2),
            R"({"id":"t2","who":"local","target_file":"网页/about.html","what":"做 t2","goal":"关于页上线",)"
            R"("targets":["网页/about.html"],"done_when":"文件存在：网页/about.html",)"
            R"("inputs":["uuid-1","file:网页/index.html","网页/index.html"],"constraints":["不发布"],)"
            R"("needs":["page-edit","seo","page-read"],)"
            R"("prior":[{"id":"t1","progress":"写了首页","changed":["网页/index.html"],"refs":["file:网页/index.html","uuid-1"]}]})");
}

// A blank progress leaves the old one in place, while changed paths and refs are appended. The
// backslash path is stored with a slash and also becomes a "file:" ref. Status and version do not
// move, so stamping alone does not settle an item.
TEST(StampItemYield, MergesWithoutSettling) {
  WorkItem t1 = yielded("t1", "fail", "旧进展", {"uuid-1"});
  t1.Changed = {"网页/old.html"};
  WorkList l = listOf({t1, item("t2"), item("t3", "", {"t1"}), item("t4", "done", {"t1"})}, 4);
  StampItemYield(l, "t1", "  ", {"网页\\a.html"}, {"uuid-2"});
  const WorkItem& s = l.Items[0];
  EXPECT_EQ(s.Progress, "旧进展");
  EXPECT_EQ(s.Status, "fail");
  EXPECT_THAT(s.Changed, ElementsAre("网页/old.html", "网页/a.html"));
  EXPECT_THAT(s.Refs, ElementsAre("uuid-1", "uuid-2", "file:网页/a.html"));
  EXPECT_EQ(l.Version, 4);
  // Handed on to the open dependant and the next item; settled ones get nothing.
  EXPECT_THAT(l.Items[1].Inputs, ElementsAre("file:网页/a.html"));
  EXPECT_THAT(l.Items[2].Inputs, ElementsAre("file:网页/a.html"));
  EXPECT_THAT(l.Items[3].Inputs, IsEmpty());

  // The comment end mark --> is removed from the progress, and the blanks around it shrink to one.
  StampItemYield(l, "t1", "新的 -->  进展", {}, {});
  EXPECT_EQ(l.Items[0].Progress, "新的 进展");
  const WorkList before = l;
  // An unknown or blank id must leave the list exactly as it was.
  StampItemYield(l, "t9", "x", {"a"}, {"b"});
  StampItemYield(l, " ", "x", {"a"}, {"b"});
  EXPECT_EQ(l, before);
}

TEST(Replan, SharesItemIDAndCarry) {
  WorkItem noID = item("");
  // Blank ids in the second list count as shared with t1 and t2, yet blank against blank does not.
  // Ids are trimmed before they are compared, as " t2 " shows.
  EXPECT_TRUE(SharesItemID(listOf({item("t1"), item("t2")}), listOf({noID, noID})));
  EXPECT_FALSE(SharesItemID(listOf({item("t1"), item("t2")}), listOf({item("t3")})));
  EXPECT_TRUE(SharesItemID(listOf({item("t1"), item("t2")}), listOf({item("t3"), item(" t2 ")})));
  EXPECT_FALSE(SharesItemID(listOf({noID}), listOf({noID})));

  WorkItem t2 = yielded("t2", "done", "已改标题", {"uuid-7"});
  t2.Changed = {"网页/a.html"};
  const WorkList old = listOf({item("t1", "done"), t2, item("t3")});
  WorkItem n1 = item("t1", "done");
  WorkItem n2 = item("t2");
  n2.Inputs = {"uuid-7"};
  const WorkList fresh = listOf({n1, n2}, 2, "w-1");
  // The old yield lands on the item that is still open: the path joins its inputs, where uuid-7
  // already stands and is not doubled, and the progress becomes a constraint. With no yield in the
  // old list, or no open item in the new one, the list comes back unchanged.
  const WorkList carried = CarryWorkYield(old, fresh);
  EXPECT_THAT(carried.Items[1].Inputs, ElementsAre("uuid-7", "网页/a.html"));
  EXPECT_THAT(carried.Items[1].Constraints, ElementsAre("上一步 t2：已改标题"));
  EXPECT_EQ(carried.Version, 2);
  EXPECT_EQ(carried.WorkID, "w-1");
  EXPECT_EQ(CarryWorkYield(listOf({item("t1")}), fresh), fresh);
  EXPECT_EQ(CarryWorkYield(old, listOf({item("t1", "done")})), listOf({item("t1", "done")}));
}

// The list arrives in encoded form. The four cases after the empty one are a current item to
// dispatch, everything settled, an open item blocked by a failure, and one blocked by a cancelled
// item.
TEST(WorkPrompt, ExactTexts) {
  EXPECT_EQ(WorkPrompt(""),
            "当前没有待办。交给修改计划的任务必须先调用 setworklist 写入当前会话的工件/chat/<work_id>/清单.md"
            "（定时任务写工件/job/<work_id>/清单.md），写入成功后立即按清单当前项调用对应执行角色，不要只拆单不派工。");
  const WorkList l = listOf({item("t1", "done"), item("t2")});
  EXPECT_EQ(WorkPrompt(l.Encode()),
            "待办进度：完成 1 / 失败 0 / 剩余 1 / 共 2\n本轮只办这一项（按 task JSON，不要从长文里另猜路径）：\n" +
                TaskPayload(l, l.Items[1]) +
                "\n禁止把整张清单塞给一次执行。task.prior 带上一步的进展、改动路径和标识（完成或失败都带）。"
                "成功后 donework，可带一句 progress，不要在 progress 里列路径。失败 failwork。"
                "还有下一项就继续派，不要交回等用户说继续。函数结果会带回下一项。做到限额或需要用户决定再交回。");
  EXPECT_EQ(WorkPrompt(listOf({item("t1", "done"), item("t2", "fail")}).Encode()),
            "待办进度：完成 1 / 失败 1 / 剩余 0 / 共 2\n已没有未完成项。不要再派执行，交回接待说明结果。需要重做失败项时重新 setworklist。");
  EXPECT_EQ(WorkPrompt(listOf({item("t1", "fail", {}, "网页/a.html"), item("t2", "", {"t1"}, "网页/a.html")}).Encode()),
            "待办进度：完成 0 / 失败 1 / 剩余 1 / 共 2\n失败项 t1（做 t1）挡住了 t2。继续前先按用户拍板改清单（取消或改回待做），再接着派。");
  // A cancelled item counts in the total but under neither done nor failed, so here 0, 0 and 1
  // stand against a total of 2.
  EXPECT_EQ(WorkPrompt(listOf({item("t1", "cancelled"), item("t2", "", {"t1"})}).Encode()),
            "待办进度：完成 0 / 失败 0 / 剩余 1 / 共 2\n有未做项被前置挡住，需要先按用户拍板改清单（取消或改回待做）才能继续派。");
}

}  // namespace
}  // namespace tevako::kernel::work
