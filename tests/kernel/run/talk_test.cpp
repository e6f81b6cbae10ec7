// The tests of a reception reply's words, the yes-or-no dispatch question
// against the scripted model, the layer-top hand-back and the wrapped say.
#include "kernel/run/internal/talk.h"

#include "tree_fixture.h"

namespace tevako::kernel::run {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The first half calls plain text functions that judge a reception reply: whether it promises a
// hand-over, echoes the request, or needs notes put below it, and what to say when a work list is
// stuck. The second half runs llmShouldDispatch, which puts the yes-or-no question to the
// reception model. TreeTest supplies the scripted answers through `script` and keeps each request
// in sent_, so both the prompt and the reading of the answer can be checked.
TEST(ReplyWords, HandOverPromiseNeedsAHandOverWordAndNoRefusal) {
  EXPECT_TRUE(internal::replyPromisesExec("  这件事我交给执行环节处理。 "));
  EXPECT_TRUE(internal::replyPromisesExec("请修改计划改派"));
  EXPECT_FALSE(internal::replyPromisesExec("先别执行，这个我交给执行环节。"));
  EXPECT_FALSE(internal::replyPromisesExec("不要执行"));
  EXPECT_FALSE(internal::replyPromisesExec("   "));
  EXPECT_FALSE(internal::replyPromisesExec("好的，已经改好了。"));

  EXPECT_TRUE(internal::replyIdlePromise("好的，我这就去做"));
  EXPECT_TRUE(internal::replyIdlePromise("接着推"));
  EXPECT_FALSE(internal::replyIdlePromise("已完成"));
  EXPECT_FALSE(internal::replyIdlePromise(""));

  EXPECT_TRUE(internal::largeExecTask("把整站的页脚改一下", ""));
  EXPECT_TRUE(internal::largeExecTask("改页脚", "这要查找替换"));
  EXPECT_FALSE(internal::largeExecTask("改页脚", "好的"));
}

TEST(ReplyWords, EchoIsMeasuredInCodePointsWithoutWhiteSpace) {
  const std::string user = "把首页标题改成欢迎光临";  // 11 code points
  // The heading line and white space of several kinds go, including the full-width space U+3000,
  // which leaves exactly the request.
  EXPECT_EQ(internal::compactEcho("# 用户输入\n 把首页\t标题 改成\u3000欢迎光临\r\n"), user);
  EXPECT_TRUE(internal::replyEchoesUser("# 用户输入\n把首页 标题\n改成欢迎光临", user));
  EXPECT_TRUE(internal::replyEchoesUser(user, user));
  // Twelve more code points around the request still echo it; thirteen do not.
  EXPECT_TRUE(internal::replyEchoesUser("你说的是：" + user + "，对吧我明白了", user));
  // Five code points before and seven after make the twelve allowed, 23 in all for a request of
  // 11. The added 呢 makes 24, and the reply counts as an answer of its own.
  EXPECT_FALSE(internal::replyEchoesUser("你说的是：" + user + "，对吧我明白了呢", user));
  EXPECT_FALSE(internal::replyEchoesUser("好的，我会改首页", user));
  // Seven code points or fewer never count.
  EXPECT_FALSE(internal::replyEchoesUser("改首页标题改红", "改首页标题改红"));
  // Eight code points are the shortest request that can be echoed; the seven above are refused
  // although reply and request are identical.
  EXPECT_TRUE(internal::replyEchoesUser("改首页标题改成红", "改首页标题改成红"));
  EXPECT_FALSE(internal::replyEchoesUser("", user));
}

TEST(LayerTop, SaysWhatIsDoneAndWhereItIsStuck) {
  work::WorkList l;
  EXPECT_EQ(internal::layerTopAsk(l), "");
  work::WorkItem a;
  a.ID = "t1";
  a.Who = "local";
  a.What = " 改首页 ";
  a.Status = "done";
  work::WorkItem b;
  b.ID = "t2";
  b.Who = "local";
  b.Goal = "对齐页脚";
  b.Status = "pending";
  l.Items = {a, b};
  // A done item is named by its trimmed What. t2 has no What, so its Goal stands in for it.
  EXPECT_EQ(internal::layerTopAsk(l), "已做成：改首页。卡在 t2（对齐页脚）。");
  l.Items = {b};
  l.Items[0].ID = "";
  // Both fallbacks show here: 无 when nothing is done, and 当前项 when the stuck item has no id.
  EXPECT_EQ(internal::layerTopAsk(l), "已做成：无。卡在 当前项（对齐页脚）。");

  work::WorkItem ask = b;
  ask.ID = "t3";
  ask.LastReason = "need_user";
  ask.What = "选配色";
  l.Items = {ask};
  // need_user turns the report into a question for the user. The item still carries the goal
  // copied from b, so this also shows that What goes before Goal.
  EXPECT_EQ(internal::layerTopAsk(l), "这项需要你决定：选配色");
}

TEST(WrapReply, NotesGoBelowTheSayUnlessItHoldsThem) {
  const auto ctx = core::Context::background();
  EXPECT_EQ(internal::wrapUserReply(ctx, "u", " 已改好。 ", " 本地执行：改了首页 "), "已改好。\n本地执行：改了首页");
  // The say already holds the notes, so they are not added a second time.
  EXPECT_EQ(internal::wrapUserReply(ctx, "u", "已改好。本地执行：改了首页", "本地执行：改了首页"),
            "已改好。本地执行：改了首页");
  EXPECT_EQ(internal::wrapUserReply(ctx, "u", "  ", "本地执行：改了首页"), "本地执行：改了首页");
  EXPECT_EQ(internal::wrapUserReply(ctx, "u", "已改好。", "  "), "已改好。");
  // Only the user-facing head of a sectioned reply is kept.
  EXPECT_EQ(internal::wrapUserReply(ctx, "u", "已改好。\n---摘要---\n内部", "备注"), "已改好。\n备注");
}

class DispatchQuestionTest : public TreeTest {};

TEST_F(DispatchQuestionTest, AsksTheReceptionModelOutsideTheBudget) {
  r_.State.PendingQuestion = " 选哪个？ ";
  script("接待", {say("yes.")});
  const int before = r_.guard.ModelCalls;
  EXPECT_TRUE(internal::llmShouldDispatch(r_, core::Context::background(), " 改首页 ", " 好的 "));
  // The question is a side call of the turn: it must not use up the model calls counted by the
  // guard.
  EXPECT_EQ(r_.guard.ModelCalls, before);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].agent, "接待");
  EXPECT_THAT(sent_[0].tools, IsEmpty());
  ASSERT_EQ(sent_[0].messages.size(), 2u);
  EXPECT_EQ(sent_[0].messages[0].role, agentfw::Role::kSystem);
  EXPECT_EQ(sent_[0].messages[0].content, "你只判断要不要把当前任务补派给执行 Agent。只回答 YES 或 NO。");
  // The reply, the request and the pending question were all given with spaces around them and
  // appear trimmed. With no earlier executor the prompt says 无.
  EXPECT_EQ(sent_[0].messages[1].content,
            "只回答 YES 或 NO。\n用户原话：改首页\n接待回复：好的\n待回答问题：选哪个？\n上一层执行 Agent：无\n"
            "判断：用户是要继续改/检查/执行，而接待没有把任务交给执行 Agent？要补派就 YES，否则 NO。");
}

TEST_F(DispatchQuestionTest, OnlyAClearYesDispatches) {
  // The answer is judged by how it begins, not by a yes found somewhere in it: "No, yes" is a no,
  // and so is 不是 although it contains 是. Unclear or empty answers dispatch nothing.
  const std::vector<std::pair<std::string, bool>> cases{
      {"yes.", true}, {"是的", true},  {" YES", true},   {"no", false},   {"No, yes", false},
      {"否", false},  {"不是", false}, {"maybe", false}, {"", false},
  };
  for (const auto& [answer, want] : cases) {
    script("接待", {say(answer)});
    EXPECT_EQ(internal::llmShouldDispatch(r_, core::Context::background(), "改首页", "好的"), want) << answer;
  }
}

TEST_F(DispatchQuestionTest, AFailedCallIsNoAndLogged) {
  script("接待", {core::Error("模型接口返回 500：坏了")});
  EXPECT_FALSE(internal::llmShouldDispatch(r_, core::Context::background(), "改首页", "好的"));
  bool seen = false;
  // Title and body must match in the same entry, and the body is the model's error message
  // unchanged.
  for (const auto& [t, b] : runLog()) seen = seen || (t == "补派判断失败" && b == "模型接口返回 500：坏了");
  EXPECT_TRUE(seen);
}

TEST_F(DispatchQuestionTest, NoReadyModelAsksNothing) {
  // Empty hooks replace the scripted completer, so the runner has no model to ask. The empty sent_
  // below shows that the false came without a request.
  r_.Bind(Hooks{});
  EXPECT_FALSE(internal::llmShouldDispatch(r_, core::Context::background(), "改首页", "好的"));
  EXPECT_THAT(sent_, IsEmpty());
}

}  // namespace
}  // namespace tevako::kernel::run
