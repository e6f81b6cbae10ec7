// The two gates of a fresh run: an approved scheme, or a continue request
// on open work, goes to the plan agent alone with the user's own words.
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/run/internal/gates.h"
#include "stage_fixture.h"

namespace tevako::kernel::run {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks the gates that turn a user message into a direct run of the plan agent. schemeGate wants
// a pending plan and an approval, while workReplay wants a continue request and either open work
// or a failure waiting for a decision. Both return a DirectRun whose found flag, agent and JSON
// query are inspected without asking a model. On the way a gate may also change the saved list,
// returning failed items to pending or dropping dependencies between siblings.
constexpr std::string_view kScheme = "方案：首页改成蓝色主题，about.html 加上联系方式。回复「执行」后开始。";
// Written out in full, so a change to the gate's wording fails the test.
const std::string kSchemeNote =
    "方案已定，用户原话已要求执行。按方案 setworklist 写入当前会话的工件/chat/<work_id>/清单.md，再按当前项派执行。"
    "不要再出方案，不要等用户再点头。";
const std::string kContinueNote =
    "按程序保管的待办当前项执行。成功 donework，还有下一项继续派，不要等用户说继续。做到限额或需要用户决定再交回。";

class GateTest : public StageTest {
 protected:
  // Parsing throws on an empty query, so found has to be asserted first.
  static nlohmann::json fields(const std::string& query) { return nlohmann::json::parse(query); }
};

TEST_F(GateTest, AnApprovedSchemeGoesToThePlanAgentWithTheUsersWords) {
  r_.State.PendingPlan = std::string(kScheme);
  r_.State.LastUser = "给我一个改版方案";
  internal::DirectRun run = internal::schemeGate(r_, "开始执行");
  ASSERT_TRUE(run.found);
  EXPECT_EQ(run.spec.Name, "修改计划");
  nlohmann::json q = fields(run.query);
  EXPECT_EQ(q["note"], kSchemeNote);
  EXPECT_EQ(q["user"], "开始执行");
  EXPECT_EQ(q["previous"], std::string(kScheme));
  EXPECT_FALSE(q.contains("task"));
}

TEST_F(GateTest, TheSchemeGateStaysShutUnlessTheSchemeIsApprovedInThisTurn) {
  struct Row {
    std::string name, plan, user, intent;
  } rows[] = {
      {"no plan", "", "开始执行", "NORMAL_COMMAND"},
      {"not approved", std::string(kScheme), "先说说首页的配色", "NORMAL_COMMAND"},
      {"a clear-chat request", std::string(kScheme), "清空对话", "NORMAL_COMMAND"},
      {"the turn rejects the plan", std::string(kScheme), "开始执行", "REJECT_PLAN"},
      {"the turn shifted topic", std::string(kScheme), "开始执行", "TOPIC_SHIFT"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The runner is shared by the rows, so plan and intent are both set anew each time. The last
    // two rows repeat the plan and words that open the gate above, which leaves the intent as the
    // only reason for refusal.
    r_.State.PendingPlan = row.plan;
    r_.turnIntent.Type = row.intent;
    internal::DirectRun run = internal::schemeGate(r_, row.user);
    EXPECT_FALSE(run.found);
    EXPECT_EQ(run.spec.Name, "");
    EXPECT_EQ(run.query, "");
  }
}

TEST_F(GateTest, TheApprovalDecidesFailedItemsOnlyWhileNoQuestionIsPending) {
  work::WorkItem failed = item("t1", "local", "改首页", "fail");
  failed.FailTimes = 2;
  liveList({failed, item("t2", "local", "改 about.html")});
  r_.State.PendingPlan = std::string(kScheme);

  r_.State.PendingQuestion = "要先做哪一页？";
  // While a question is pending the same words may be its answer, so the gate opens but leaves the
  // failed item alone.
  ASSERT_TRUE(internal::schemeGate(r_, "按这个做").found);
  EXPECT_EQ(live().Items[0].Status, "fail");
  EXPECT_THAT(logged("执行门"), IsEmpty());

  r_.State.PendingQuestion.clear();
  ASSERT_TRUE(internal::schemeGate(r_, "按这个做").found);
  ASSERT_THAT(logged("执行门"), ElementsAre(::testing::StartsWith("用户正文拍板：")));
  // The empty state copy makes the folder the only source, so this proves the change was saved.
  // The live list is checked after it.
  work::WorkList saved = work::LiveScoped(site_, "w-1", "");  // read back from 清单.md
  EXPECT_EQ(saved.Items[0].Status, "pending");
  EXPECT_EQ(live().Items[0].Status, "pending");
}

TEST_F(GateTest, AContinueRequestOnOpenWorkGoesToThePlanAgent) {
  liveList({item("t1", "local", "改首页", "done"), item("t2", "local", "改 about.html")});
  r_.State.LastUser = "改两页";
  r_.State.LastReply = "首页改好了，还剩 about.html。";
  internal::DirectRun run = internal::workReplay(r_, "继续");
  ASSERT_TRUE(run.found);
  EXPECT_EQ(run.spec.Name, "修改计划");
  nlohmann::json q = fields(run.query);
  EXPECT_EQ(q["note"], kContinueNote);
  EXPECT_EQ(q["user"], "继续");
  // The previous text is the last reply, not the user's last message.
  EXPECT_EQ(q["previous"], "首页改好了，还剩 about.html。");
  EXPECT_THAT(logged("待办续做"), IsEmpty());
}

TEST_F(GateTest, AFailureWaitingForADecisionAlsoLetsAContinueThrough) {
  work::WorkItem failed = item("t1", "local", "改首页", "fail");
  failed.FailTimes = 2;
  failed.LastReason = "tool_error";
  liveList({failed});
  // Nothing is pending, so only the failure can open the gate.
  ASSERT_FALSE(live().HasPending());
  EXPECT_TRUE(internal::workReplay(r_, "继续").found);
}

TEST_F(GateTest, TheWorkReplayStaysShutWithoutOpenWorkOrAContinueRequest) {
  liveList({item("t1", "local", "改首页")});
  EXPECT_FALSE(internal::workReplay(r_, "首页的标题是什么").found);
  EXPECT_FALSE(internal::workReplay(r_, "清空对话").found);
  EXPECT_FALSE(internal::workReplay(r_, "取消待办").found);
  // With the only item done, even a clear continue request finds nothing to resume.
  liveList({item("t1", "local", "改首页", "done")});
  EXPECT_FALSE(internal::workReplay(r_, "继续").found);
}

TEST_F(GateTest, SiblingsWaitingOnEachOtherAreFreedBeforeTheReplay) {
  work::WorkItem a = item("t1", "local", "改首页");
  a.TargetFile = "网页/index.html";
  work::WorkItem b = item("t2", "local", "改关于页");
  b.TargetFile = "网页/about.html";
  // The second page waits for the first although they are different files. The gate drops this
  // dependency and saves the list before the run.
  b.DependsOn = {"t1"};
  liveList({a, b});
  ASSERT_TRUE(internal::workReplay(r_, "继续").found);
  ASSERT_THAT(logged("待办续做"), ElementsAre(::testing::StartsWith("去兄弟依赖：")));
  EXPECT_THAT(work::LiveScoped(site_, "w-1", "").Items[1].DependsOn, IsEmpty());
}

}  // namespace
}  // namespace tevako::kernel::run
