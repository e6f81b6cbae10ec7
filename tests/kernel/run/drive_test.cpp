// The driving stage against the scripted model on a real site folder:
// which follow-ups a turn's result gets, in what order, and what becomes
// of their words and errors.
#include "kernel/run/internal/followups.h"

#include "kernel/guard/errors.h"
#include "kernel/run/internal/route.h"
#include "tree_fixture.h"

namespace tevako::kernel::run {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Feeds a finished hand-off result into the driving stage and then looks at three traces: the
// returned result, the run log and the messages sent to the scripted model.
class DriveTest : public TreeTest {
 protected:
  // Matches the title exactly and keeps the order of the log, so `ElementsAre` on the result also
  // proves that nothing else was logged under that title.
  std::vector<std::string> logged(std::string_view title) const {
    std::vector<std::string> out;
    for (const auto& [t, b] : runLog()) {
      if (t == title) out.push_back(b);
    }
    return out;
  }
  // `Raw` equals `Say`, as for a reply in plain text without structure.
  static internal::HandoffResult reception(std::string say) {
    internal::HandoffResult h;
    h.Agent = "接待";
    h.Say = std::move(say);
    h.Raw = h.Say;
    return h;
  }
  internal::Executed drive(std::string_view user, internal::HandoffResult h,
                           const core::Context& ctx = core::Context::background()) {
    return internal::driveWorklistAndScheme(r_, ctx, user, std::move(h));
  }
  work::WorkList live() const { return work::LiveScoped(site_, r_.State.WorkID, r_.State.PendingWork); }
};

// The reply reads like an order and a list is open, yet the user only asked about progress.
// Nothing may be sent to the model; the guard's lines are just copied into the result.
TEST_F(DriveTest, AProgressQuestionOnlyRefreshesTheResultLines) {
  r_.guard.Lines = {"write 网页/a.html ok"};
  liveList({item("t1", "local", "改第 1 页")});
  r_.tools.WorkTouched = true;
  internal::Executed out = drive("进度怎么样了", reception("把首页标题改成欢迎光临"));
  ASSERT_TRUE(out.result);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.result->Say, "把首页标题改成欢迎光临");
  EXPECT_THAT(out.result->Results, ElementsAre("write 网页/a.html ok"));
  EXPECT_THAT(sent_, IsEmpty());
}

TEST_F(DriveTest, AnArchitectsQuestionDuringOpenWorkWaitsOnTheCurrentItem) {
  liveList({item("t1", "local", "改第 1 页"), item("t2", "local", "改第 2 页")});
  internal::HandoffResult h;
  h.Agent = "架构设计";
  h.Say = "有两种做法";
  h.Questions = {"A 还是 B？"};
  internal::Executed out = drive("改第一页的颜色", h);
  ASSERT_TRUE(out.result);
  EXPECT_THAT(out.result->Questions, IsEmpty());
  // The question moves from the result to the first item, with the prefix "待确认：", so the user is
  // not asked and the work can go on.
  EXPECT_THAT(live().Items[0].Constraints, ElementsAre("待确认：A 还是 B？"));
  EXPECT_THAT(logged("清单在执行"), ElementsAre("架构设计不再问 A/B/C，当前项标待确认，其它项继续"));
}

TEST_F(DriveTest, AnApprovedArchitectSchemeRunsThePlanAgentAndClearsThePlan) {
  // The surrounding blanks stand for a scheme as an agent might hand it over; they must not keep
  // the approval from working.
  r_.pendingScheme = "  方案：首页改蓝色  ";
  script("修改计划", {say("清单已写，首页改好了。")});
  internal::HandoffResult h;
  h.Agent = "架构设计";
  h.Say = "方案：首页改蓝色";
  internal::Executed out = drive("开始执行", h);
  ASSERT_TRUE(out.result);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.result->Agent, "修改计划");
  EXPECT_EQ(r_.State.PendingPlan, "");
  EXPECT_THAT(sentBy("修改计划"), SizeIs(1));
  EXPECT_EQ(out.result->Say, "方案：首页改蓝色\n清单已写，首页改好了。");
}

TEST_F(DriveTest, AnEchoedRequestGoesToTheLocalExecutorAndTheSayIsWrapped) {
  script("本地执行", {say("标题已改成欢迎光临。")});
  // The reply repeats the user's words below a heading. It must still be recognised as an echo,
  // although the two texts are not equal.
  internal::Executed out = drive("把首页标题改成欢迎光临", reception("# 用户输入\n把首页标题改成欢迎光临"));
  ASSERT_TRUE(out.result);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.result->Agent, "本地执行");
  EXPECT_THAT(logged("原话回声"), ElementsAre("接待未派工，按用户原话直接交本地，不接旧清单"));
  EXPECT_THAT(sentBy("本地执行"), SizeIs(1));
  EXPECT_THAT(out.result->Say, HasSubstr("标题已改成欢迎光临。"));
  // The local executor ran: no second dispatch and no yes-or-no question.
  EXPECT_THAT(sentBy("接待"), IsEmpty());
  EXPECT_THAT(logged("交回补派"), IsEmpty());
}

TEST_F(DriveTest, AnEchoOfAClearChatRequestIsLeftAlone) {
  // The reply is an exact echo, like the case above, but the request concerns the chat itself.
  // Sending it to the local executor would start work on the site that nobody asked for.
  internal::Executed out = drive("清空对话，重新开始吧", reception("清空对话，重新开始吧"));
  ASSERT_TRUE(out.result);
  EXPECT_THAT(logged("原话回声"), IsEmpty());
  EXPECT_THAT(sentBy("本地执行"), IsEmpty());
}

TEST_F(DriveTest, AnIdlePromiseGetsOneDispatch) {
  // "改成" orders the work carried out: the plan agent takes it.
  script("修改计划", {say("做好了。")});
  internal::Executed out = drive("把页脚改成灰色", reception("好的，我这就去做"));
  ASSERT_TRUE(out.result);
  // Two log entries but a single message to the plan agent: the promise is handled by one
  // dispatch, not one per entry.
  EXPECT_THAT(logged("空转补派"), ElementsAre("接待只说接着做却未动手，补派修改计划一次"));
  EXPECT_THAT(logged("口头安排补派"), ElementsAre("大任务交修改计划先拆清单"));
  EXPECT_THAT(sentBy("修改计划"), SizeIs(1));
  EXPECT_THAT(sentBy("接待"), IsEmpty());
  EXPECT_EQ(out.result->Say, "好的，我这就去做\n做好了。");
}

TEST_F(DriveTest, WhenTheTestsCannotTellTheModelDecides) {
  // The first scripted answer is the yes-or-no decision, the second the work that follows from it.
  // With NO, as in the second half, only the question is sent.
  script("接待", {say("YES")});
  script("修改计划", {say("已改。")});
  internal::Executed out = drive("把首页标题改成欢迎", reception("明白，标题要改成欢迎。"));
  ASSERT_TRUE(out.result);
  EXPECT_THAT(sentBy("接待"), SizeIs(1));
  EXPECT_THAT(sentBy("修改计划"), SizeIs(1));
  EXPECT_EQ(out.result->Agent, "本地执行");

  // A no leaves the reply as it is.
  sent_.clear();
  // The second half reuses the same runner, so the traces of the first dispatch are wiped.
  // Otherwise the turn could look as if a child had already worked.
  r_.touched.clear();
  r_.route.actual.clear();
  r_.childNotes.clear();
  r_.guard.Calls.clear();
  script("接待", {say("NO")});
  out = drive("把首页标题改成欢迎", reception("明白，标题要改成欢迎。"));
  EXPECT_THAT(sentBy("接待"), SizeIs(1));
  EXPECT_THAT(sentBy("修改计划"), IsEmpty());
  EXPECT_EQ(out.result->Say, "明白，标题要改成欢迎。");
}

TEST_F(DriveTest, AStoppedContinuationGoesOnOnlyForTheCallLimitAndTheSubTaskStop) {
  liveList({item("t1", "local", "改第 1 页")});
  r_.tools.WorkTouched = true;
  (void)r_.guard.Stop(core::Error(guard::ErrSubTaskStop));
  // The guard was stopped beforehand with the sub-task kind. That stop is reported as a pause in
  // the log, while the turn itself ends without an error.
  internal::Executed out = drive("继续", reception("好的"));
  ASSERT_TRUE(out.result);
  EXPECT_FALSE(out.error);
  EXPECT_THAT(logged("待办暂停"), ElementsAre(HasSubstr("两次没完成")));
}

TEST_F(DriveTest, ACancelledContinuationEndsTheTurnWithItsError) {
  liveList({item("t1", "local", "改第 1 页")});
  r_.tools.WorkTouched = true;
  // Cancelled before the driving starts. Unlike the sub-task stop, this must surface as the turn's
  // error and stay in the guard, with no pause logged; the result is still returned beside it.
  core::Context ctx = core::Context::background().withCancel();
  ctx.cancel();
  internal::Executed out = drive("继续", reception("好的"), ctx);
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->is(core::kCanceled));
  ASSERT_TRUE(out.result);
  ASSERT_TRUE(r_.guard.Stopped());
  EXPECT_TRUE(r_.guard.Stopped()->is(core::kCanceled));
  EXPECT_THAT(logged("待办暂停"), IsEmpty());
}

}  // namespace
}  // namespace tevako::kernel::run
