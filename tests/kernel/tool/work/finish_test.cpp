/*
 * Checks how a work item is ended, by donework when it succeeded and by failwork when it did not.
 * A tick must pass the proof of work and then the item's own completion condition before the list
 * is saved, while a failure is routed by its reason. Both paths write summaries and a checkpoint
 * to the site folder and update the session state, so the cases set up a stored list, make one
 * call and then read the list, the files and Env back. List versions matter throughout, because a
 * save from an older version is refused.
 */
#include "kernel/tool/work/finish.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/catalog/catalog.h"
#include "kernel/work/ledger_helpers.h"
#include "core/text.h"
#include "localfs/store.h"
#include "worklist_fixture.h"

namespace tevako::kernel::tool::work {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

class FinishTest : public WorklistTest {
 protected:
  // Both helpers go through the fixture's call with the catalogue's tool names, and differ in the
  // one argument they pass.
  core::Result<std::string> done(std::string progress = "") {
    return call(std::string(catalog::kDoneWork), {{"progress", std::move(progress)}});
  }
  core::Result<std::string> fail(std::string reason) {
    return call(std::string(catalog::kFailWork), {{"reason", std::move(reason)}});
  }
};

TEST_F(FinishTest, NothingToFinish) {
  // Having no list at all is an error, whereas a list whose items are all done gives a plain
  // result text.
  EXPECT_THAT(done(), HasMessage("当前没有待办"));
  keep("w-1", {Item("t1").what("改 网页/a.html").status("done")});
  auto r = fail("tool_error");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "没有未完成项。");
}

TEST_F(FinishTest, AProofRefusalCountsNoStall) {
  // The proof is not armed here, so the refusal comes from the proof check.
  keep("w-1", {Item("t1").what("改 网页/a.html 的标题").doneWhen("文件存在：网页/a.html")});
  EXPECT_THAT(done("好了"), HasMessage(StartsWith("被拒（work_proof）：")));
  engine::WorkList l = stored("w-1");
  // Nothing is saved on this path: the version, the stall count and the status keep their first
  // values.
  EXPECT_EQ(l.Version, 1);
  EXPECT_EQ(l.Items[0].FailTimes, 0);
  EXPECT_EQ(l.Items[0].Status, "pending");
  EXPECT_FALSE(env_.WorkTouched);
}

TEST_F(FinishTest, DoneWhenRefusalsCountUpToTheStallLimit) {
  // The condition names x.html, which does not exist, so each try gets past the proof and fails on
  // the condition.
  keep("w-1", {Item("t1").what("改 网页/a.html 的标题").doneWhen("文件存在：网页/x.html")});
  armed("t1");
  const std::vector<std::string> want = {
      "被拒（done_when）：文件不存在：网页/x.html（未推进 1/3）。可以怎么做：按完成条件改好文件后再 donework，不要空勾完成",
      "被拒（done_when）：文件不存在：网页/x.html（未推进 2/3）。可以怎么做：按完成条件改好文件后再 donework，不要空勾完成",
      "被拒（done_when）：文件不存在：网页/x.html（未推进 3/3）。可以怎么做：这项连续未通过验收，交回或 failwork，不要再空勾完成",
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_THAT(done("好了"), HasMessage(want[i]));
    engine::WorkList l = stored("w-1");
    // Every refusal is saved with one more stall, so after the first try the version is 2 and
    // FailTimes is 1, and after the third they are 4 and 3.
    EXPECT_EQ(l.Version, static_cast<int64_t>(i) + 2);
    EXPECT_EQ(l.Items[0].FailTimes, static_cast<int64_t>(i) + 1);
    // Reaching the limit changes the advice in the message but does not fail the item by itself.
    EXPECT_EQ(l.Items[0].Status, "pending");
  }
  EXPECT_TRUE(env_.WorkTouched);
  // The proof stays armed: the executor may still fix the file.
  EXPECT_TRUE(env_.WorkProof.armed);
}

TEST_F(FinishTest, TickingAnItemRecordsItsYieldAndSummary) {
  // The text is longer than 40 characters, so the reply must shorten it to 40 and add an ellipsis.
  const std::string what = "改 网页/a.html 的标题，把旧的公司名称换成新的公司名称，并把副标题也一起换成今年的口号和年份数字";
  keep("w-1", {Item("t1").what(what), Item("t2").what("改 网页/b.html 的标题")});
  armed("t1");
  env_.WorkProof.Changed = {"网页/a.html"};
  env_.WorkProof.Refs = {"u-7"};
  // Each hit is a tab-separated line of phrase, capability, similarity and model. Hits are kept
  // per item, so t2's must stay out of t1's candidates.
  env_.SemanticHits["t1"] = {"报价条目\tquoteitem\t0.70\tm"};
  env_.SemanticHits["t2"] = {"菜单栏\tnav\t0.66\tm"};
  auto r = done("标题改好");
  ASSERT_THAT(r, IsOk());
  EXPECT_THAT(*r, StartsWith("已勾掉「local — " + core::text::prefix(what, 40) + "…」。\n待办进度：完成 1 / 失败 0 / 剩余 1 / 共 2\n"));
  engine::WorkList l = stored("w-1");
  EXPECT_EQ(l.Version, 2);
  EXPECT_EQ(l.Items[0].Status, "done");
  EXPECT_EQ(l.Items[0].Progress, "标题改好");
  EXPECT_THAT(l.Items[0].Changed, ElementsAre("网页/a.html"));
  EXPECT_THAT(l.Items[0].Refs, ::testing::Contains("u-7"));
  EXPECT_EQ(state_.WorkID, "w-1");
  EXPECT_FALSE(env_.WorkProof.armed);
  EXPECT_TRUE(env_.WorkTouched);
  EXPECT_THAT(site("工件/chat/w-1/t1/总结.md"), StartsWith("结论：ok\n"));
  EXPECT_THAT(site("工件/chat/w-1/t1/总结.md"), HasSubstr("\n结果：标题改好\n"));
  // The checkpoint already points at the next open item, which is where a later run goes on.
  EXPECT_THAT(site("工件/chat/w-1/断点.md"), HasSubstr("item_id：t2"));
  // The phrases that found the item's capabilities become alias candidates.
  EXPECT_THAT(site("待办任务/能力别名候选.md"), HasSubstr("\n- 报价条目 → quoteitem（相似度 0.70，m，"));
  EXPECT_THAT(site("待办任务/能力别名候选.md"), Not(HasSubstr("菜单栏")));
  // The hits are removed once used, so they cannot be written as candidates a second time.
  EXPECT_EQ(env_.SemanticHits.count("t1"), 0u);
}

TEST_F(FinishTest, TickingTheLastItemClosesTheWork) {
  keep("w-1", {Item("t1").what("改 网页/a.html 的标题").status("done"), Item("t2").what("改 网页/b.html 的标题")});
  tmp_.write("site/网页/b.html", "<p>b</p>");
  // Two works have spill files, to show that closing one leaves the other's alone.
  tmp_.write("site/工件/chat/w-1/t2/spill/a.json", "[]");
  tmp_.write("site/工件/chat/w-2/t1/spill/b.json", "[]");
  state_.Summary = "旧摘要";
  env_.TurnID = "run-5";
  armed("t2");
  env_.WorkProof.Changed = {"网页/b.html"};

  auto r = done("  ");
  ASSERT_THAT(r, IsOk());
  // A blank progress text is accepted on the last item, and the reply changes from a progress
  // count to a closing note.
  EXPECT_EQ(*r, "已勾掉最后一项。待办已全部处理完。任务已收尾，进度和总结还在工件目录，交回接待说明结果。");
  EXPECT_EQ(state_.WorkID, "");
  EXPECT_EQ(state_.PendingWork, "");
  // The closing note is added to the session's earlier summary on a new line and does not replace
  // it.
  EXPECT_EQ(state_.Summary, "旧摘要\n[已完成项] 待办已全部处理完");
  // The list file is emptied under the next revision; the folder stays.
  engine::WorkList l = stored("w-1");
  EXPECT_THAT(l.Items, IsEmpty());
  // The tick and the emptying each take a revision, from 1 to 2 and then to 3.
  EXPECT_EQ(l.Version, 3);
  EXPECT_THAT(site("工件/chat/w-1/总结.md"), StartsWith("结论：ok\n"));
  EXPECT_THAT(site("工件/chat/w-1/t2/总结.md"), StartsWith("结论：ok\n"));
  EXPECT_THAT(kernel::testing::ledgerRow(tmp_.path() / "site", "w-1"), ElementsAre("chat-7", "closed", ""));
  EXPECT_EQ(site("工件/chat/待结算.txt"), "w-1\n");
  // Only the closed work's spill goes.
  EXPECT_FALSE(siteHas("工件/chat/w-1/t2/spill"));
  EXPECT_TRUE(siteHas("工件/chat/w-2/t1/spill/b.json"));
}

TEST_F(FinishTest, AFailureTheKernelRoutedIsOnlyStamped) {
  keep("w-1", {Item("t1").who("api").what("核对报价").lastReason("missing_input")});
  // The flag says the kernel has already handled this failure, so the tool must not route it a
  // second time.
  env_.FailRouted = true;
  env_.LastFailErr = " 接口返回 404 ";
  env_.WorkProof.Refs = {"u-1"};
  auto r = fail("missing_input");
  ASSERT_THAT(r, IsOk());
  EXPECT_THAT(*r, StartsWith("这项失败已由程序按原因处理（改派、插取数或升级）。按下面清单的当前项继续。\n待办进度："));
  // The flag is cleared once used, so the next failure is routed in the normal way.
  EXPECT_FALSE(env_.FailRouted);
  engine::WorkList l = stored("w-1");
  ASSERT_EQ(l.Items.size(), 1u);
  EXPECT_EQ(l.Items[0].Status, "pending");
  // The item stays pending and takes the trimmed error as its progress, along with the references
  // gathered so far.
  EXPECT_EQ(l.Items[0].Progress, "接口返回 404");
  EXPECT_THAT(l.Items[0].Refs, ElementsAre("u-1"));
  EXPECT_FALSE(siteHas("工件/chat/w-1/t1/总结.md"));
  EXPECT_FALSE(env_.WorkTouched);
}

TEST_F(FinishTest, AFailureIsRoutedByItsReason) {
  keep("w-1", {Item("t1").who("api").what("核对报价"), Item("t2").who("api").what("改报价")});
  // need_user is a known reason and is stored as given; the reply names the failed item and then
  // shows the progress.
  auto r = fail("need_user");
  ASSERT_THAT(r, IsOk());
  EXPECT_THAT(*r, StartsWith("已标失败「api — 核对报价」：need_user。\n待办进度："));
  EXPECT_EQ(stored("w-1").Items[0].LastReason, "need_user");
  EXPECT_THAT(site("工件/chat/w-1/t1/总结.md"), StartsWith("结论：fail\n"));
  EXPECT_TRUE(env_.WorkTouched);

  // Free text: the engine reads the reason from the words and puts a fetch
  // item before the item that lacked its input.
  keep("w-2", {Item("t1").who("api").what("改报价")});
  ASSERT_THAT(fail("缺少 uuid，没法改"), IsOk());
  engine::WorkList l = stored("w-2");
  // The list grows from one item to two, and t1 moves to index 1 behind the inserted item.
  EXPECT_THAT(l.Items, SizeIs(2));
  EXPECT_EQ(l.Items[1].ID, "t1");
  EXPECT_EQ(l.Items[1].LastReason, "missing_input");
}

TEST_F(FinishTest, AFailedLastItemKeepsTheWorkOpen) {
  // The item already carries tool_error as its last reason, and failing again for the same reason
  // ends it as fail.
  keep("w-1", {Item("t1").who("api").what("核对报价").lastReason("tool_error")});
  auto r = fail("tool_error");
  ASSERT_THAT(r, IsOk());
  EXPECT_THAT(*r, StartsWith("最后一项已标失败：tool_error。待办未清空，请交回架构设计或接待。\n待办进度：完成 0 / 失败 1 / 剩余 0 / 共 1"));
  // Unlike a last item that is ticked, a failed one leaves the session tied to the work and queues
  // nothing for settlement.
  EXPECT_EQ(state_.WorkID, "w-1");
  EXPECT_EQ(stored("w-1").Items[0].Status, "fail");
  EXPECT_FALSE(siteHas("工件/chat/待结算.txt"));
}

TEST_F(FinishTest, AFailedItemLeavesItsLessonAndExperience) {
  keep("w-1", {Item("t1").what("改 网页/a.html 的标题")});
  // The last failed tool and its error supply the lesson, and the error rather than the bare
  // reason becomes the result line.
  env_.LastFailFn = "writefile";
  env_.LastFailErr = "路径被锁定";
  env_.StepLog = {memory::Step{.Func = "writefile", .Args = "网页/a.html"}};
  ASSERT_THAT(fail("tool_error"), IsOk());
  const std::string summary = site("工件/chat/w-1/t1/总结.md");
  EXPECT_THAT(summary, HasSubstr("\n结果：路径被锁定\n"));
  EXPECT_THAT(summary, HasSubstr("\n不要再做：writefile：路径被锁定\n"));
  EXPECT_THAT(site("工件/chat/w-1/断点.md"), HasSubstr("停因：路径被锁定"));

  // The experience is read through a store opened after the call, so it must have been written to
  // the site folder.
  auto store = localfs::OpenDir(env_.Dir);
  ASSERT_THAT(store, IsOk());
  auto rows = store->ListMemories("experience");
  ASSERT_THAT(rows, IsOk());
  ASSERT_THAT(*rows, SizeIs(1));
  EXPECT_THAT((*rows)[0].Text, HasSubstr("不要再做：writefile：路径被锁定"));
  (void)store->Close();
}

TEST(FailDont, OnlyALastFailedToolTeachesALesson) {
  struct Case {
    std::string fn, err, reason, want;
  };
  // The error text wins over the reason, which fills in when the error is empty, and both are
  // trimmed. No tool name, or the names api and failwork, teach nothing. Neither do timeouts,
  // cancellations and broken connections, which say nothing about whether the step itself was
  // wrong.
  const std::vector<Case> cases = {
      {" writefile ", " 路径被锁定 ", "tool_error", "writefile：路径被锁定"},
      {"writefile", "", " 写不进去 ", "writefile：写不进去"},
      {"", "路径被锁定", "tool_error", ""},
      {"api", "500", "tool_error", ""},
      {std::string(catalog::kFailWork), "x", "tool_error", ""},
      {"fetchpage", "请求超时", "tool_error", ""},
      {"fetchpage", "", "context canceled", ""},
      {"fetchpage", "连接中断了", "tool_error", ""},
  };
  for (const Case& c : cases) {
    Env e;
    e.LastFailFn = c.fn;
    e.LastFailErr = c.err;
    EXPECT_EQ(failDont(&e, c.reason), c.want) << c.fn << "|" << c.err << "|" << c.reason;
  }
  EXPECT_EQ(failDont(nullptr, "x"), "");
}

TEST_F(FinishTest, ASaveOverANewerListIsRefusedAndTheFileKept) {
  // The session still mirrors a list whose work was closed and emptied
  // elsewhere since.
  engine::WorkList closed;
  closed.WorkID = "w-1";
  closed.Version = 5;
  ASSERT_THAT(engine::SaveScoped(env_.Dir, closed), IsOk());
  engine::WorkList mirror;
  mirror.WorkID = "w-1";
  mirror.Version = 1;
  mirror.Items = {Item("t1").who("api").what("核对报价")};
  // The session's copy still says version 1 with an open item, so the tool works from a list that
  // the file has moved past.
  state_.PendingWork = mirror.Encode();
  // Saving compares versions, and 1 is older than the stored 5. Without that check the old item
  // would come back into a closed work.
  EXPECT_THAT(fail("need_user"), HasMessage("清单已被更新（rev 5），拒绝用旧版本 1 覆盖"));
  engine::WorkList l = stored("w-1");
  EXPECT_EQ(l.Version, 5);
  EXPECT_THAT(l.Items, IsEmpty());
}

}  // namespace
}  // namespace tevako::kernel::tool::work
