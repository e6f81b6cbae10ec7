/*
 * Checks how a user's message changes a work list that has failed items. A pending confirmation
 * takes the message first; otherwise the words decide whether failed items are cancelled, redone
 * or continued without batches. The targets are picked by id, page or wording, and the change then
 * spreads to dependent items. ApplyUserDecision returns a new list with a note and a changed flag,
 * while the helpers for dependents work on the list in place.
 */
#include "kernel/routing/decide.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "../work/work_helpers.h"

namespace tevako::kernel::routing {

using namespace work;

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::item;
using testing::listOf;

std::vector<std::string> statuses(const WorkList& l) {
  std::vector<std::string> out;
  for (const WorkItem& it : l.Items) out.push_back(it.Status);
  return out;
}

// A failure count and a reason are filled in so that tests can tell whether a decision clears them
// or leaves them.
WorkItem failed(std::string id, std::vector<std::string> deps = {}) {
  WorkItem it = item(std::move(id), "fail", std::move(deps));
  it.FailTimes = 2;
  it.LastReason = "tool_error";
  return it;
}

TEST(ApplyUserDecision, NothingToDecide) {
  // t1 has failed, but naming it without a decision word is no decision, so the list must come
  // back equal.
  const WorkList l = listOf({failed("t1"), item("t2", "", {"t1"})}, 3, "w-1");
  for (const char* message : {"", "  ", "t1 看起来还行"}) {
    SCOPED_TRACE(message);
    const Decision d = ApplyUserDecision(l, message);
    EXPECT_FALSE(d.changed);
    EXPECT_EQ(d.note, "");
    EXPECT_EQ(d.list, l);
  }
  EXPECT_FALSE(ApplyUserDecision(WorkList{}, "取消").changed);
  EXPECT_FALSE(ApplyUserDecision(listOf({item("t1")}), "取消").changed);  // nothing failed
}

TEST(ApplyUserDecision, AwaitingConfirmComesFirst) {
  WorkItem awaiting = item("t1");
  // The prefix 待确认： marks the item as waiting for an answer. The answer replaces this constraint,
  // and although it contains 取消, the failed t2 is not cancelled.
  awaiting.Constraints = {"待确认：用红色还是蓝色"};
  const Decision d = ApplyUserDecision(listOf({awaiting, failed("t2")}), "取消蓝色，用红色");
  EXPECT_TRUE(d.changed);
  EXPECT_EQ(d.note, "已记下拍板，待确认项恢复可派");
  EXPECT_THAT(d.list.Items[0].Constraints, ElementsAre("用户决定：取消蓝色，用红色"));
  EXPECT_EQ(d.list.Items[1].Status, "fail");
}

TEST(ApplyUserDecision, Cancel) {
  // t2 failed; t3 serves only t2; t4 also needs the done t1; t6 serves t3.
  const WorkList l = listOf({item("t6", "", {"t3"}), item("t1", "done"), failed("t2"), item("t3", "", {"t2"}),
                             item("t4", "", {"t2", "t1"}), item("t5", "", {"t9"})},
                            4, "w-2");
  const Decision d = ApplyUserDecision(l, "那就取消吧，重建也行");  // 取消 wins over 重建
  ASSERT_TRUE(d.changed);
  EXPECT_EQ(d.note, "已取消失败项 t2，以及只为它们服务的后置。");
  // Listed as t6, t1, t2, t3, t4, t5. t6 stands before t3, on which it depends, so a single
  // forward pass would miss it. t4 survives because it also needs t1, and t5 because t9 has
  // nothing to do with the cancelled items.
  EXPECT_THAT(statuses(d.list), ElementsAre("cancelled", "done", "cancelled", "cancelled", "", ""));
  EXPECT_EQ(d.list.Version, 4);
  EXPECT_EQ(d.list.WorkID, "w-2");
  EXPECT_THAT(statuses(l), ElementsAre("", "done", "fail", "", "", ""));  // the given list stays
}

// Saying not to cancel keeps the items; the redo and no-split words are
// read the same way.
TEST(ApplyUserDecision, NegatedDecisionWords) {
  const WorkList l = listOf({failed("t1"), item("t2", "", {"t1"})});
  for (const char* message : {"不要取消", "别取消", "不取消", "勿取消", "无需取消", "不用 取消", "别重建", "不要按这个做"}) {
    SCOPED_TRACE(message);
    EXPECT_FALSE(ApplyUserDecision(l, message).changed);
  }
  // The negation covers only its own word: the cancel is refused while the redo in the same
  // message is carried out. t2 was not cancelled, so its empty status stays.
  const Decision redo = ApplyUserDecision(l, "不要取消，重建 t1");
  ASSERT_TRUE(redo.changed);
  EXPECT_THAT(statuses(redo.list), ElementsAre("pending", ""));
  // Decision words are judged occurrence by occurrence; the second 取消 has no negation before it
  // and counts.
  EXPECT_TRUE(ApplyUserDecision(l, "不要取消这个，还是取消吧").changed);
}

TEST(ApplyUserDecision, Redo) {
  WorkItem t5 = failed("t5");
  t5.What = "更新 网页/产品/列表.html 的价格";
  // Two separate chains: t3 and then t7 hang on t2, while t8 hangs on t5. Redoing t5 alone may
  // therefore revive only t8.
  const WorkList l = listOf({failed("t2"), item("t3", "cancelled", {"t2"}), t5, item("t7", "cancelled", {"t3"}),
                             item("t8", "cancelled", {"t5"})});
  const Decision only5 = ApplyUserDecision(l, "T5 重建一下");
  // The id is matched regardless of case, so T5 selects t5.
  ASSERT_TRUE(only5.changed);
  EXPECT_EQ(only5.note, "已把失败项 t5 改回待做，做法按用户原话更新。");
  EXPECT_THAT(statuses(only5.list), ElementsAre("fail", "cancelled", "pending", "cancelled", "pending"));
  EXPECT_EQ(only5.list.Items[2].FailTimes, 0);
  EXPECT_EQ(only5.list.Items[2].LastReason, "");
  EXPECT_THAT(only5.list.Items[2].Constraints, ElementsAre("用户拍板改做法：T5 重建一下"));

  // An id that is not a failed item: the page name decides, else all of them.
  EXPECT_THAT(statuses(ApplyUserDecision(l, "t9 的 列表.html 重建").list),
              ElementsAre("fail", "cancelled", "pending", "cancelled", "pending"));
  const Decision all = ApplyUserDecision(l, "t9 重建");
  EXPECT_EQ(all.note, "已把失败项 t2、t5 改回待做，做法按用户原话更新。");
  // With t2 redone as well, t3 is revived and through it t7, so the revival follows the whole
  // chain.
  EXPECT_THAT(statuses(all.list), ElementsAre("pending", "pending", "pending", "pending", "pending"));

  // The user's words cut at 60 characters, added once.
  const std::string words = "按这个做：" + std::string(95, 'x');
  const Decision longer = ApplyUserDecision(listOf({failed("t1")}), words);
  const std::string constraint = "用户拍板改做法：" + core::text::cut(words, 60);
  EXPECT_THAT(longer.list.Items[0].Constraints, ElementsAre(constraint));
  EXPECT_EQ(core::text::count(constraint), 8u + 60u + 1u);
  WorkList refailed = longer.list;
  // The first decision turned the item to pending; it has to fail again before the same words can
  // apply a second time.
  refailed.Items[0].Status = "fail";
  EXPECT_THAT(ApplyUserDecision(refailed, words).list.Items[0].Constraints, ElementsAre(constraint));
}

TEST(ApplyUserDecision, NoSplit) {
  WorkItem t1 = failed("t1");
  t1.What = "分 3 批 改写";
  t1.Constraints = {"每批 5 页", "保留标题", "按批次提交"};
  WorkItem t2 = item("t2");
  t2.What = "每批十个页面 分批处理 做完";
  t2.Constraints = {"分批"};
  // t2 mentions batches throughout but has not failed, so it must come out unchanged. t3 was
  // cancelled because of t1 and is revived with it.
  const WorkList l = listOf({t1, item("t3", "cancelled", {"t1"}), t2});
  const Decision d = ApplyUserDecision(l, "不要拆了，一次性写完");
  ASSERT_TRUE(d.changed);
  EXPECT_EQ(d.note, "已去掉分批约束，t1 按一次性完成继续。");
  const WorkItem& it = d.list.Items[0];
  EXPECT_EQ(it.Status, "pending");
  EXPECT_EQ(it.FailTimes, 0);
  // The reason stays here, whereas a redo empties it; the failure count is reset in both cases.
  EXPECT_EQ(it.LastReason, "tool_error");
  EXPECT_EQ(it.What, "改写");
  EXPECT_THAT(it.Constraints, ElementsAre("保留标题"));
  EXPECT_EQ(d.list.Items[1].Status, "pending");
  EXPECT_EQ(d.list.Items[2], t2);  // not a target
  // "分批" is taken by the first alternative, so "处理" stays.
  EXPECT_EQ(dropBatchWords("每批十个页面 分批处理 做完"), "处理 做完");
  EXPECT_THAT(dropBatchConstraints({"a", "分批", "b"}), ElementsAre("a", "b"));
}

TEST(DecisionTargets, ByIDPageOrWords) {
  WorkItem t2 = failed("t2");
  t2.TargetFile = "网页/关于.html";
  WorkItem t5 = failed("t5");
  t5.Goal = "同步报价单";
  const WorkList l = listOf({item("t1", "done"), t2, item("t3"), t5});
  // The result follows the order in the message, not the order in the list.
  EXPECT_THAT(matchDecisionTargets(l, "t5 和 t2 都重建"), ElementsAre("t5", "t2"));
  // t3 is named but has not failed, and no failed item matches the wording, so all failed items
  // are taken.
  EXPECT_THAT(matchDecisionTargets(l, "t3 重建"), ElementsAre("t2", "t5"));
  // Again t3 is no target, but this time the words match the goal of t5 and narrow the choice to
  // it.
  EXPECT_THAT(matchDecisionTargets(l, "t3 的 同步报价单 那项"), ElementsAre("t5"));
  EXPECT_THAT(matchDecisionTargets(l, "关于.html 重建"), ElementsAre("t2", "t5"));  // no id named: all
  EXPECT_THAT(matchDecisionTargets(listOf({item("t1")}), "t1"), IsEmpty());

  WorkList chain = listOf({item("t6", "", {"t3"}), item("t3", "", {"t2"}), item("t4", "", {"t2", "t1"})});
  // The cancelled ids are passed separately, so t2 need not be in the list. t3 falls first, then
  // t6 through t3, while t4 is held by t1; the revival below undoes exactly these two.
  cancelSoleDependents(chain, {"t2"});
  EXPECT_THAT(statuses(chain), ElementsAre("cancelled", "cancelled", ""));
  reviveBlockedDependents(chain, {"t2"});
  EXPECT_THAT(statuses(chain), ElementsAre("pending", "pending", ""));
}

}  // namespace
}  // namespace tevako::kernel::routing
