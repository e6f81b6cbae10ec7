// Stale plans and stale work at the start of a turn: a plan not taken up
// expires, a finished work is unbound, a new task sets active work aside,
// and an answer releases the items awaiting confirmation.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/run/internal/pipeline.h"
#include "kernel/work/workspace.h"
#include "stage_fixture.h"

namespace tevako::kernel::run {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The stage functions called here change the runner's dialogue state before the agents get to
// work. expireStalePlan drops a plan the turn ignores, suspendOrCleanStaleWork unbinds finished
// work or parks active work, with shouldSuspendForNewTask as the test for a new task, and
// acceptAwaitingConfirm turns an answer into a decision on the waiting items. Their input is the
// user's message together with the intent, the pending fields and the live list. This plan text
// names about.html and contact details, so a message can be related to it or plainly unrelated.
constexpr std::string_view kScheme = "方案：about.html 加上联系方式和地图。";

class StaleTest : public StageTest {
 protected:
  std::string sceneFile(std::string_view workID, std::string_view name) const {
    std::ifstream in(std::filesystem::path(site_) / work::WorkRoot(workID) / name);
    std::stringstream ss;
    ss << in.rdbuf();
    // A missing file reads as empty text, so a HasSubstr check on it fails instead of passing
    // unnoticed.
    return ss.str();
  }
};

TEST_F(StaleTest, APlanExpiresUnlessTheTurnTakesItUp) {
  struct Row {
    std::string name, intent, user;
    bool kept;
  } rows[] = {
      {"continuing work", "CONTINUE_WORK", "今天天气怎么样呀朋友", true},
      {"answering a choice", "ANSWER_CHOICE", "今天天气怎么样呀朋友", true},
      {"approving it", "NORMAL_COMMAND", "开始执行", true},
      {"continue-like", "NORMAL_COMMAND", "一次性写完", true},
      {"about the scheme", "NORMAL_COMMAND", "about.html 的联系方式放页脚", true},
      {"anything else", "NORMAL_COMMAND", "今天天气怎么样呀朋友", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The plan is set afresh for each row, so no row depends on whether the one before it cleared
    // the plan.
    r_.State.PendingPlan = std::string(kScheme);
    // The weather message appears in three rows. It keeps the plan under CONTINUE_WORK and
    // ANSWER_CHOICE and loses it under NORMAL_COMMAND, so there the intent decides and not the
    // words.
    r_.turnIntent.Type = row.intent;
    internal::expireStalePlan(r_, row.user);
    EXPECT_EQ(r_.State.PendingPlan, row.kept ? std::string(kScheme) : "");
  }
  // Six rows leave one log entry: the five that keep the plan write nothing.
  EXPECT_THAT(logged("待确认计划"), ElementsAre("这一轮没有确认执行，方案已过期"));
}

TEST_F(StaleTest, AFinishedWorkIsUnboundUnlessTheMessageGoesOnWithIt) {
  // Done and cancelled are both final states, so this list has no open item left.
  liveList({item("t1", "local", "改首页", "done"), item("t2", "local", "改关于页", "cancelled")});
  internal::suspendOrCleanStaleWork(r_, "继续");
  EXPECT_EQ(r_.State.WorkID, "w-1");
  internal::suspendOrCleanStaleWork(r_, "清空对话");
  EXPECT_EQ(r_.State.WorkID, "w-1");

  // The same question is asked twice, first detached and then not. Only the flag differs, which
  // shows that a detached runner leaves the binding alone.
  r_.DetachSession = true;
  internal::suspendOrCleanStaleWork(r_, "首页的标题现在是什么");
  EXPECT_EQ(r_.State.WorkID, "w-1");
  r_.DetachSession = false;

  internal::suspendOrCleanStaleWork(r_, "首页的标题现在是什么");
  EXPECT_EQ(r_.State.WorkID, "");
  EXPECT_EQ(r_.State.PendingWork, "");
  EXPECT_THAT(logged("旧单已结清"), ElementsAre("前序待办均已处于终态，本轮解绑旧工单 w-1"));
}

TEST_F(StaleTest, WhatCountsAsANewTaskThatSetsTheOldOneAside) {
  struct Row {
    std::string name, question, plan, checkpoint, user;
    bool suspend;
  } rows[] = {
      {"nothing bound", "", "", "", "把 contact.html 的电话改成 123", false},
      {"a progress question", "", std::string(kScheme), "", "现在进度怎么样了", false},
      {"continue-like", "", std::string(kScheme), "", "继续", false},
      {"a sure answer", "用蓝色还是绿色？", "", "turn", "好的", false},
      {"no task verb beside a question", "用蓝色还是绿色？", "", "turn", "这个我再想想看吧朋友", false},
      {"the plan approved", "", std::string(kScheme), "", "开始执行", false},
      {"an explicit task beside the plan", "", std::string(kScheme), "", "把 contact.html 的电话改成 123", true},
      {"a plain chat beside the plan", "", std::string(kScheme), "", "嗯嗯", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    r_.State.PendingQuestion = row.question;
    r_.State.PendingPlan = row.plan;
    r_.State.CheckpointID = row.checkpoint;
    // No work id is bound in this test, so the pending question, plan and checkpoint stand for the
    // old task. The contact.html request gives false with all three empty and true beside a plan.
    EXPECT_EQ(internal::shouldSuspendForNewTask(r_, row.user), row.suspend);
  }
}

TEST_F(StaleTest, ANewTaskSuspendsTheActiveWorkAndStartsACleanSession) {
  // The open item is about about.html and the new message about contact.html, so the request
  // cannot pass for a continuation of it.
  liveList({item("t1", "local", "改 about.html 的联系方式")});
  r_.State.SessionID = "chat-old";
  r_.State.PendingPlan = std::string(kScheme);
  r_.State.PendingQuestion = "";
  r_.State.CheckpointID = "turn";
  r_.State.InterruptID = "i-1";
  r_.State.Summary = "旧的摘要";
  r_.State.Constraints.LastTopic = "接着";

  internal::suspendOrCleanStaleWork(r_, "把 contact.html 的电话改成 123");

  EXPECT_THAT(logged("旧单自动挂起"), ElementsAre("检测到明确新需求，已挂起前序状态（old_work=w-1）并切换干净会话"));
  EXPECT_THAT(sceneFile("w-1", "断点.md"), HasSubstr("停因：用户发起新需求，旧任务自动归档挂起"));
  EXPECT_NE(r_.State.SessionID, "chat-old");
  EXPECT_TRUE(r_.rolledThisTurn);
  EXPECT_EQ(r_.State.WorkID, "");
  EXPECT_EQ(r_.State.PendingPlan, "");
  EXPECT_EQ(r_.State.CheckpointID, "");
  EXPECT_EQ(r_.State.InterruptID, "");
  EXPECT_EQ(r_.State.Constraints.LastTopic, "");
  // The summary is carried into the new session, although the plan, checkpoint, interrupt and last
  // topic are wiped.
  EXPECT_EQ(r_.State.Summary, "旧的摘要");
  // Reading site.db back shows that the new session id was saved during the call, not left for the
  // end of the turn.
  const dialogue::State saved = stored();
  EXPECT_EQ(saved.SessionID, r_.State.SessionID);
  EXPECT_EQ(saved.PendingPlan, "");
}

TEST_F(StaleTest, AnAnswerReleasesTheItemsAwaitingConfirmation) {
  work::WorkItem waiting = item("t1", "local", "改首页配色");
  waiting.Constraints = {"待确认：用蓝色还是绿色？"};
  liveList({waiting});
  // White space is no answer: the item goes on waiting and the work is not marked as touched.
  EXPECT_FALSE(internal::acceptAwaitingConfirm(r_, "   "));
  EXPECT_FALSE(r_.tools.WorkTouched);

  EXPECT_TRUE(internal::acceptAwaitingConfirm(r_, "用蓝色"));
  EXPECT_TRUE(r_.tools.WorkTouched);
  EXPECT_THAT(logged("待确认拍板"), ElementsAre("已记下拍板，待确认项恢复可派"));
  // The pending text is passed empty, so the items come from the saved list. The waiting entry was
  // replaced by the decision, not kept beside it.
  EXPECT_THAT(work::LiveScoped(site_, "w-1", "").Items[0].Constraints, ElementsAre("用户决定：用蓝色"));

  // With no work bound there is no list to release, so the same answer now returns false.
  r_.State.WorkID.clear();
  EXPECT_FALSE(internal::acceptAwaitingConfirm(r_, "用蓝色"));
}

}  // namespace
}  // namespace tevako::kernel::run
