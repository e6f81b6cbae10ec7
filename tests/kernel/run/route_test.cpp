// Route prediction and its samples, the turn's layers, and the recognition
// of answers: the choice sent back to the agent that asked, a waiting
// checkpoint, the root cause of an interrupt.
#include <string>
#include <vector>

#include "kernel/run/internal/route.h"
#include "stage_fixture.h"

namespace tevako::kernel::run {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Adds nothing to the stage fixture and only gives these tests a suite name of their own.
class RouteStageTest : public StageTest {};

TEST_F(RouteStageTest, AnExecutorAnsweringMarksTheTurnButOtherAgentsDoNot) {
  internal::noteTurnLayer(r_, "  ");
  internal::noteTurnLayer(r_, "架构设计");
  internal::noteTurnLayer(r_, "plan");
  // A blank name, the two planning names and the reception have gone in by now, and none may set
  // the mark, which stands for an executor having been sent.
  internal::noteTurnLayer(r_, "接待");
  EXPECT_FALSE(r_.touched.contains("本轮已派执行者"));
  // Padded and given as the call name, so the name has to be trimmed and mapped before it is
  // compared.
  internal::noteTurnLayer(r_, " local ");  // a call name counts as its agent
  EXPECT_TRUE(r_.touched.contains("本轮已派执行者"));
}

TEST_F(RouteStageTest, AnExecutorsToolCallCountsAsDispatched) {
  called("接待", "switchsite");
  called("修改计划", "setworklist");
  EXPECT_FALSE(internal::execTouched(r_));
  called("api", "getpages", false);
  EXPECT_TRUE(internal::execTouched(r_));
}

// The three sources are tried in a fixed order, and the test adds them from the weakest to the
// strongest, so each step has to beat the one before.
TEST_F(RouteStageTest, TheActualRouteIsTheAgentElseTheReceptionsOwnToolElseADirectReply) {
  EXPECT_EQ(internal::routeActual(r_), "直接回复");
  called("本地执行", "readfile");
  called("接待", "switchsite");
  called("接待", "setlang");
  // Of three recorded calls the executor's is passed over, since route.actual is still empty, and
  // the first of the reception's two tools names the route.
  EXPECT_EQ(internal::routeActual(r_), "界面:switchsite");
  r_.route.actual = "本地执行";
  EXPECT_EQ(internal::routeActual(r_), "本地执行");
}

TEST_F(RouteStageTest, APredictionFromConfirmedSamplesIsLoggedAndComparedWithTheAgentThatWorked) {
  // Two confirmed samples with similar wording are enough here for a prediction. The new text
  // equals neither of them, so it is found by likeness, not by an exact match.
  addRoute("把首页标题改成蓝色", "本地执行", localfs::kRouteConfirmed);
  addRoute("首页标题改短一点", "本地执行", localfs::kRouteConfirmed);
  internal::predictRoute(r_, "把首页标题改成红色");
  EXPECT_EQ(r_.route.predicted.Agent, "本地执行");
  ASSERT_THAT(logged("分派预测"), ElementsAre(HasSubstr("本地执行（分 ")));

  r_.route.actual = "本地执行";
  internal::finishRoute(r_, "已改好。", "把首页标题改成红色", false);
  ASSERT_THAT(logged("分派对比"), ElementsAre(HasSubstr(" 实际=本地执行 一致")));
  EXPECT_THAT(logged("分派对比")[0], ::testing::StartsWith("预测=本地执行（分 "));
  // The finished turn becomes a sample of its own, but only an awaiting one. It keeps the
  // predicted agent beside the actual one and has to be settled by a later turn.
  EXPECT_THAT(routes(localfs::kRouteAwaiting),
              ElementsAre(AllOf(Field(&localfs::RouteRow::Text, "把首页标题改成红色"),
                                Field(&localfs::RouteRow::Agent, "本地执行"),
                                Field(&localfs::RouteRow::Predicted, "本地执行"))));
}

TEST_F(RouteStageTest, TheNextTurnSettlesThePendingSampleByItsReply) {
  // Stands for the sample the previous turn left behind. finishRoute settles it first and only
  // then stores this turn's own; the other way round, the new sample would be settled by the very
  // message that made it.
  addRoute("改首页", "本地执行", localfs::kRouteAwaiting);
  called("接待", "switchsite");
  internal::finishRoute(r_, "好的。", "切到第二个站点", false);
  EXPECT_THAT(logged("分派样本确认"), ElementsAre("认可"));
  EXPECT_THAT(routes(localfs::kRouteConfirmed), ElementsAre(Field(&localfs::RouteRow::Text, "改首页")));
  // predictRoute was not called in this turn, so the comparison line shows zeros and no
  // prediction, while the actual route is still recorded.
  EXPECT_THAT(logged("分派对比"),
              ElementsAre("预测=无预测（认可样本 0 条，最高分 0.00，差距 0.00） 实际=界面:switchsite 无预测"));
  EXPECT_THAT(routes(localfs::kRouteAwaiting), ElementsAre(AllOf(Field(&localfs::RouteRow::Text, "切到第二个站点"),
                                                                 Field(&localfs::RouteRow::Agent, "界面:switchsite"))));

  // The user rejecting the work voids what waits.
  internal::finishRoute(r_, "", "不对，重来", true);
  EXPECT_THAT(logged("分派样本确认"), ElementsAre("认可", "作废"));
  EXPECT_THAT(routes(localfs::kRouteRejected), ElementsAre(Field(&localfs::RouteRow::Text, "切到第二个站点")));
}

TEST_F(RouteStageTest, AResumedTurnOnlySettles) {
  addRoute("改首页", "本地执行", localfs::kRouteAwaiting);
  r_.route.actual = "本地执行";
  // With the last argument true the turn is the answer to a question. The waiting sample is
  // settled, but the short answer would make a misleading sample of its own, so neither a sample
  // nor a comparison is written.
  internal::finishRoute(r_, "改好了", "第二个", true);
  EXPECT_THAT(routes(localfs::kRouteConfirmed), ElementsAre(Field(&localfs::RouteRow::Text, "改首页")));
  EXPECT_THAT(routes(localfs::kRouteAwaiting), IsEmpty());
  EXPECT_THAT(logged("分派对比"), IsEmpty());
}

TEST_F(RouteStageTest, ADirectReplyToAnExplicitTaskKeepsNoSample) {
  // The message names a file and a change, yet no agent or interface function was used. Storing it
  // would teach the prediction that such tasks need only a reply.
  internal::finishRoute(r_, "可以的。", "把 about.html 的标题改成蓝色", false);
  EXPECT_THAT(logged("分派样本跳过"), ElementsAre("明确任务未调用任何子角色或界面函数，不记入路由样本"));
  EXPECT_THAT(routes(localfs::kRouteAwaiting), IsEmpty());
  // A chat that is no task is sampled as a direct reply.
  internal::finishRoute(r_, "你好！", "你好呀", false);
  EXPECT_THAT(routes(localfs::kRouteAwaiting), ElementsAre(Field(&localfs::RouteRow::Agent, "直接回复")));
}

// The waiting sample belongs to the user's conversation, and a job's own text is no reaction to
// it, so it must still be waiting afterwards.
TEST_F(RouteStageTest, ATimeJobNeitherSettlesNorKeepsSamples) {
  r_.DetachSession = true;
  addRoute("改首页", "本地执行", localfs::kRouteAwaiting);
  r_.route.actual = "本地执行";
  internal::finishRoute(r_, "好的", "每天检查首页", false);
  EXPECT_THAT(routes(localfs::kRouteAwaiting), ElementsAre(Field(&localfs::RouteRow::Text, "改首页")));
  EXPECT_THAT(logged("分派对比"), IsEmpty());
}

// The pending question offers two options, and each replayed row picks the second in other words:
// by position, by letter, or by letter with a verb. The query must therefore hold the resolved
// option text and the question, not just the user's words.
TEST_F(RouteStageTest, AChoiceGoesBackToTheAgentThatAsked) {
  const std::string question = "选哪种配色？\nA. 蓝色\nB. 绿色";
  struct Row {
    std::string name, lastAgent, question, user;
    std::string agent;  // "" = not replayed
  } rows[] = {
      {"the reception asked: the local executor", "接待", question, "第二个", "本地执行"},
      {"nobody recorded: the local executor", "", question, "B", "本地执行"},
      {"another agent asked: that agent", "架构设计", question, "选B", "架构设计"},
      {"no question pending", "架构设计", "  ", "第二个", ""},
      {"a clear-chat request", "架构设计", question, "清空对话", ""},
      {"an agent the registry does not know", "不存在", question, "第二个", ""},
      {"a new task is no sure answer", "架构设计", question, "把 about.html 的标题改成蓝色并发布到网站上", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    r_.State.PendingQuestion = row.question;
    r_.State.LastAgent = row.lastAgent;
    internal::DirectRun run = internal::choiceReplay(r_, row.user);
    // A found run and a named agent have to agree, and a row that is not replayed must leave both
    // the agent and the query empty.
    EXPECT_EQ(run.found, !row.agent.empty());
    EXPECT_EQ(run.spec.Name, row.agent);
    if (run.found) {
      EXPECT_THAT(run.query, HasSubstr("----用户选择----"));
      EXPECT_THAT(run.query, HasSubstr("B. 绿色"));
      EXPECT_THAT(run.query, HasSubstr("----待回答的问题----"));
    } else {
      EXPECT_EQ(run.query, "");
    }
  }
}

// All three fields are needed. The failing rows blank out one at a time, and whitespace alone
// counts as blank, as the space and the line break show.
TEST_F(RouteStageTest, ARunCanResumeOnlyWithCheckpointInterruptAndQuestion) {
  struct Row {
    std::string checkpoint, interrupt, question;
    bool resume;
  } rows[] = {
      {"turn", "i-1", "哪个页面？", true},
      {" ", "i-1", "哪个页面？", false},
      {"turn", "", "哪个页面？", false},
      {"turn", "i-1", "\n", false},
  };
  for (const Row& row : rows) {
    r_.State.CheckpointID = row.checkpoint;
    r_.State.InterruptID = row.interrupt;
    r_.State.PendingQuestion = row.question;
    EXPECT_EQ(internal::canResume(r_), row.resume) << row.checkpoint << "|" << row.interrupt << "|" << row.question;
  }
}

TEST_F(RouteStageTest, TheRootCauseOfAnInterruptGivesItsIdAndQuestion) {
  using agentfw::InterruptContext;
  // The first context is the outer call and the second, flagged as the root, is where the question
  // was asked. The answer has to go to the second ID, and the question is trimmed.
  agentfw::AgentAction nested{{InterruptContext{"call-1", "local", false},
                               InterruptContext{"ask-7", "  哪个页面？\n", true}}};
  internal::AskRoot got = internal::askRoot(&nested);
  EXPECT_EQ(got.id, "ask-7");
  EXPECT_EQ(got.question, "哪个页面？");

  // The root carries an object instead of text. Its ID is still usable, but no question can be
  // read from it, so that stays empty.
  agentfw::AgentAction notText{{InterruptContext{"ask-8", core::json::Json::object({{"q", "x"}}), true}}};
  got = internal::askRoot(&notText);
  EXPECT_EQ(got.id, "ask-8");
  EXPECT_EQ(got.question, "");

  // Without a flagged root, or without any action at all, the result is an empty ID, one of the
  // three values canResume refuses when blank.
  agentfw::AgentAction noRoot{{InterruptContext{"call-1", "local", false}}};
  EXPECT_EQ(internal::askRoot(&noRoot).id, "");
  EXPECT_EQ(internal::askRoot(nullptr).id, "");
}

}  // namespace
}  // namespace tevako::kernel::run
