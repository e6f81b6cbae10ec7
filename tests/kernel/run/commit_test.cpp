// The commit of a turn: status and pending question, the completed-work
// line, the reply budget, the guide's introduction, the expiry of an
// unapproved plan, the pause file, and the awaiting-confirmation mark.
#include <filesystem>
#include <fstream>
#include <string>

#include "core/text.h"
#include "kernel/run/internal/pause.h"
#include "kernel/run/internal/pipeline.h"
#include "stage_fixture.h"

namespace tevako::kernel::run {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Counts copies, not bytes: one Chinese character takes three bytes in UTF-8, and the limits
// tested below are in characters.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class CommitTest : public StageTest {
 protected:
  // Commits with the shared prep_, so a test selects the short path by filling prep_.short_
  // beforehand.
  AgentReply commit(std::string_view user, internal::HandoffResult result) {
    return internal::commitTurn(r_, user, std::move(result), prep_);
  }
  static internal::HandoffResult said(std::string agent, std::string say) {
    internal::HandoffResult h;
    h.Agent = std::move(agent);
    h.Say = std::move(say);
    h.Results = {"readfile 网页/index.html"};
    return h;
  }
  // The parent folder is created first because ofstream does not create directories and would fail
  // without a message. The temporary stream closes at the end of its statement, so the file is
  // complete when the commit looks for it.
  void writePause() {
    std::filesystem::create_directories(std::filesystem::path(internal::pauseFile(site_)).parent_path());
    std::ofstream(internal::pauseFile(site_)) << R"({"网页/a.html":"<p>a</p>"})";
  }
  internal::turnPreparation prep_;
};

TEST_F(CommitTest, QuestionsWaitForTheUserAndTheirAgentIsKept) {
  internal::HandoffResult h = said("架构设计", "先确认两件事。");
  h.Questions = {"首页用什么颜色？", "要不要加地图？"};
  AgentReply reply = commit("改一下首页", h);
  // The state joins the questions with a line break, while the reply keeps them as a list.
  EXPECT_EQ(r_.State.PendingQuestion, "首页用什么颜色？\n要不要加地图？");
  EXPECT_EQ(r_.State.LastAgent, "架构设计");
  EXPECT_THAT(logged("交回上一层"), ElementsAre("架构设计 等用户补充，不写检查点"));
  EXPECT_EQ(reply, (AgentReply{"先确认两件事。", {"首页用什么颜色？", "要不要加地图？"}, "架构设计",
                               {"readfile 网页/index.html"}, {}}));
  EXPECT_EQ(stored().PendingQuestion, "首页用什么颜色？\n要不要加地图？");

  // An existing checkpoint changes just the wording of the log line. The log adds up over commits,
  // so the first line is expected again.
  r_.State.CheckpointID = "turn";
  commit("改一下首页", h);
  EXPECT_THAT(logged("交回上一层"), ElementsAre("架构设计 等用户补充，不写检查点", "架构设计 等用户补充，检查点仍在"));
}

TEST_F(CommitTest, AnAnswerWithoutQuestionsClearsTheQuestionAndWhoAsked) {
  r_.State.PendingQuestion = "首页用什么颜色？";
  r_.State.Constraints.AskWho = "架构设计";
  // Who asked and how often are reset together with the question, so a later question starts
  // counting from zero.
  r_.State.Constraints.AskN = 2;
  commit("蓝色", said("本地执行", "已改成蓝色。"));
  EXPECT_EQ(r_.State.PendingQuestion, "");
  EXPECT_EQ(r_.State.Constraints.AskWho, "");
  EXPECT_EQ(r_.State.Constraints.AskN, 0);
  EXPECT_EQ(r_.State.LastUser, "蓝色");
  EXPECT_EQ(r_.State.LastReply, "已改成蓝色。");
  EXPECT_THAT(logged("交回上一层"), IsEmpty());
}

TEST_F(CommitTest, WorkDoneOnTheListLeavesACompletedLineInTheSummary) {
  // Set once for both commits below; the second still counts as work on the list.
  r_.tools.WorkTouched = true;
  internal::HandoffResult h = said("修改计划", "两页都改好了。");
  h.Changed = {"网页/a.html", "网页/b.html"};
  commit("继续", h);
  EXPECT_THAT(logged("旁路补偿摘要"), ElementsAre("已更新 网页/a.html、网页/b.html"));
  EXPECT_THAT(r_.State.Summary, HasSubstr("已更新 网页/a.html、网页/b.html"));

  // Nothing changed: the say, cut to 60 characters.
  const std::string longSay(std::string(70, 'x'));
  commit("继续", said("修改计划", longSay));
  // The 70 characters are cut to 60 and the ellipsis is added on top, so the logged line has 61.
  EXPECT_THAT(logged("旁路补偿摘要"), ElementsAre("已更新 网页/a.html、网页/b.html", std::string(60, 'x') + "…"));
}

TEST_F(CommitTest, AChoiceReplayedStraightToItsAgentAlsoCountsAsWork) {
  // WorkTouched stays unset here, so the replayed choice alone has to produce the completed line.
  r_.choiceReplayed = true;
  commit("第二个", said("本地执行", "按绿色改好了。"));
  EXPECT_THAT(logged("旁路补偿摘要"), ElementsAre("按绿色改好了。"));
}

TEST_F(CommitTest, ALongReplyIsLoggedAsOverBudgetAndNotCut) {
  const std::string say = repeat("字", 500);
  AgentReply reply = commit("介绍一下网站", said("接待", say));
  EXPECT_EQ(reply.Say, say);
  // Counted in characters: the text is 1500 bytes long, but its length is 500.
  EXPECT_EQ(core::text::count(reply.Say), 500u);
  EXPECT_THAT(logged("回复超预算"), ElementsAre("未截断，仅记录"));
  EXPECT_EQ(r_.State.LastReply, say);
}

TEST_F(CommitTest, TheGuidesFirstReplyOnASiteIntroducesItOnce) {
  const std::string intro = "对不起，系统只能处理quarn Velmora 相关问题，我是系统需求分析师，有任何需求都可以和我聊\n";
  AgentReply first = commit("我想做个网站", said("需求分析", "你的网站卖什么？"));
  EXPECT_EQ(first.Say, intro + "你的网站卖什么？");
  // Set by the first commit and kept in the state, which is how the second reply goes out without
  // the introduction.
  EXPECT_TRUE(r_.State.GuideOn);
  AgentReply second = commit("卖茶叶", said("需求分析", "好的，主要卖给谁？"));
  EXPECT_EQ(second.Say, "好的，主要卖给谁？");
}

TEST_F(CommitTest, AnUnapprovedPlanIsDroppedAndAnApprovedOneKept) {
  r_.State.PendingPlan = "方案：首页改蓝色。";
  commit("好的", said("接待", "收到。"));
  EXPECT_EQ(r_.State.PendingPlan, "方案：首页改蓝色。");
  // The user's words decide, not the agent's reply: 好的 leaves the plan waiting, while this
  // objection discards it.
  commit("不对，不是这样", said("接待", "那我再想想。"));
  EXPECT_EQ(r_.State.PendingPlan, "");
  EXPECT_THAT(logged("待确认计划"), ElementsAre("已清掉（作废）"));
}

TEST_F(CommitTest, AChatTurnThrowsThePauseAwayButATimeJobKeepsIt) {
  writePause();
  r_.DetachSession = true;
  commit("每天检查首页", said("本地执行", "检查完了。"));
  EXPECT_TRUE(std::filesystem::exists(internal::pauseFile(site_)));
  // The pause file is still the one written above, so the second commit shows the chat turn
  // removing what the time job left.
  r_.DetachSession = false;
  commit("好的", said("接待", "收到。"));
  EXPECT_FALSE(std::filesystem::exists(internal::pauseFile(site_)));
}

TEST_F(CommitTest, AProgressAnswerOnlySetsTheStatusAndSaves) {
  prep_.short_ = said("接待", "进度：完成 1 / 失败 0 / 剩余 1 / 共 2");
  r_.State.PendingQuestion = "要不要加地图？";
  r_.State.CheckpointID = "turn";
  // Would normally add a completed line; the empty run log below shows that the short path skips
  // it.
  r_.tools.WorkTouched = true;
  AgentReply reply = commit("进度怎么样", *prep_.short_);
  EXPECT_EQ(reply.Say, "进度：完成 1 / 失败 0 / 剩余 1 / 共 2");
  EXPECT_EQ(reply.LastAgent, "接待");
  EXPECT_EQ(r_.State.PendingQuestion, "要不要加地图？");
  EXPECT_EQ(r_.State.LastUser, "");
  EXPECT_THAT(runLog(), IsEmpty());
  EXPECT_EQ(stored().PendingQuestion, "要不要加地图？");
  EXPECT_EQ(stored().CheckpointID, "turn");
}

TEST_F(CommitTest, TheCurrentItemIsMarkedAwaitingConfirmationOnce) {
  liveList({item("t1", "local", "改首页", "done"), item("t2", "local", "改关于页"), item("t3", "local", "改联系页")});
  const std::string question = "关于页用哪种布局？" + repeat("长", 80);
  internal::markCurrentPending(r_, live(), question);
  // The question has 9 + 80 = 89 characters. It is cut to 80, which leaves 9 + 71 and the
  // ellipsis; the prefix is not counted.
  const std::string mark = "待确认：关于页用哪种布局？" + repeat("长", 71) + "…";
  work::WorkList saved = work::LiveScoped(site_, "w-1", "");
  EXPECT_THAT(saved.Items[1].Constraints, ElementsAre(mark));
  // An item awaiting confirmation is no longer current, so work moves on to t3 while the user
  // thinks about t2.
  EXPECT_EQ(saved.Current().ID, "t3");

  // Without a current item nothing is marked.
  liveList({item("t1", "local", "改首页", "done")});
  internal::markCurrentPending(r_, live(), "还要改吗？");
  EXPECT_THAT(work::LiveScoped(site_, "w-1", "").Items[0].Constraints, IsEmpty());
}

}  // namespace
}  // namespace tevako::kernel::run
