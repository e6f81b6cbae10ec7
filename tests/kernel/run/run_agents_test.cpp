// Whole turns through the entry: one turn at a time, the stages in order,
// and the exit that closes the ledger run and frees the runner on every
// way out. A real site folder, a real ledger and the scripted model.
#include <filesystem>

#include "core/files.h"
#include "ops/runs.h"
#include "ops/list_steps.h"
#include "tree_fixture.h"

namespace tevako::kernel::run {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tevako::testing::IsOk;

class RunAgentsTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    guard::Completer scripted = r_.complete;
    r_.complete = [this, scripted](const core::Context& ctx, const llm::Remote& remote,
                                   const std::vector<agentfw::Message>& list, const std::vector<llm::ToolSpec>& specs,
                                   bool noTools) {
      if (onAsk) onAsk(remote.Name);
      busyWhileAsked = busyWhileAsked || r_.busy.load();
      return scripted(ctx, remote, list, specs, noTools);
    };
  }
  std::vector<ops::Step> openRuns() const {
    auto runs = ops::OpenRuns(site_, clock_);
    EXPECT_THAT(runs, IsOk());
    return runs.ok() ? *runs : std::vector<ops::Step>{};
  }
  // The ledger steps recorded under the last turn's run.
  size_t stepsOfLastTurn() const {
    auto steps = ops::ListRunSteps(site_, r_.LastTurnID());
    return steps.ok() ? steps->size() : 0;
  }
  std::string siteFile(const std::string& rel) const {
    auto text = core::readFile(std::filesystem::path(site_) / rel);
    return text.ok() ? *text : "<gone>";
  }
  // The reception hands the page to the local executor, which writes it.
  void scriptWrite() {
    script("接待", {calls("local", {{"request", "写首页"}}), say("首页写好了。")});
    script("本地执行", {calls("writefile", {{"path", "网页/index.html"}, {"content", "<h1>欢迎</h1>"}}),
                        say("首页已写成欢迎。")});
  }

  std::function<void(const std::string&)> onAsk;
  bool busyWhileAsked = false;
};

TEST_F(RunAgentsTest, AnAbsentRunnerHasNoTurn) {
  TurnOutcome out = RunAgents(nullptr, core::Context::background(), "你好");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "没有执行器");
  EXPECT_EQ(out.reply, AgentReply{});
}

TEST_F(RunAgentsTest, ASecondTurnWhileOneRunsIsRefusedAndChangesNothing) {
  r_.busy = true;
  const std::string turnBefore = r_.tools.TurnID;
  TurnOutcome out = r_.RunAgents(core::Context::background(), "把首页标题改成欢迎光临");
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->is(ErrBusy));
  EXPECT_EQ(out.error->message(), "上一轮对话正在执行中，请稍候或点击停止后再发送");
  EXPECT_EQ(out.reply, AgentReply{});
  EXPECT_TRUE(r_.busy.load());
  EXPECT_EQ(r_.tools.TurnID, turnBefore);
  EXPECT_THAT(sent_, IsEmpty());
}

TEST_F(RunAgentsTest, AWholeTurnWritesRepliesAndClosesItsRun) {
  scriptWrite();
  TurnOutcome out = r_.RunAgents(core::Context::background(), "把首页写成欢迎");
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.reply.Say, "首页写好了。");
  EXPECT_EQ(out.reply.LastAgent, "本地执行");
  EXPECT_THAT(out.reply.Changed, ElementsAre("网页/index.html"));
  EXPECT_THAT(out.reply.Results, Contains(HasSubstr("writefile")));
  EXPECT_EQ(siteFile("网页/index.html"), "<h1>欢迎</h1>");
  EXPECT_TRUE(busyWhileAsked);
  EXPECT_FALSE(r_.busy.load());
  // The write was recorded under this turn's run, which is closed now.
  EXPECT_THAT(r_.LastTurnID(), ::testing::StartsWith("run-"));
  EXPECT_EQ(stepsOfLastTurn(), 1u);
  EXPECT_THAT(openRuns(), IsEmpty());
  EXPECT_EQ(stored().LastReply, "首页写好了。");

  // The runner takes the next turn.
  script("接待", {say("不客气。")});
  TurnOutcome next = r_.RunAgents(core::Context::background(), "谢谢");
  ASSERT_FALSE(next.error);
  EXPECT_EQ(next.reply.Say, "不客气。");
}

TEST_F(RunAgentsTest, AFailingStageStillClosesTheRunAndFreesTheRunner) {
  script("接待", {calls("local", {{"request", "写首页"}}), core::Error("模型接口返回 500：坏了")});
  script("本地执行", {calls("writefile", {{"path", "网页/index.html"}, {"content", "<h1>欢迎</h1>"}}),
                      say("首页已写成欢迎。")});
  TurnOutcome out = r_.RunAgents(core::Context::background(), "把首页写成欢迎");
  ASSERT_TRUE(out.error);
  EXPECT_THAT(out.error->message(), HasSubstr("坏了"));
  // The reply holds what the turn got to.
  EXPECT_THAT(out.reply.Results, Contains(HasSubstr("writefile")));
  EXPECT_FALSE(r_.busy.load());
  EXPECT_EQ(stepsOfLastTurn(), 1u);
  EXPECT_THAT(openRuns(), IsEmpty());
}

TEST_F(RunAgentsTest, ACancelledTurnStillClosesTheRunAndFreesTheRunner) {
  scriptWrite();
  core::Context ctx = core::Context::background().withCancel();
  int localAsks = 0;
  // The stop button is pressed after the local executor wrote the page.
  onAsk = [&](const std::string& agent) {
    if (agent == "本地执行" && ++localAsks == 2) ctx.cancel();
  };
  TurnOutcome out = r_.RunAgents(ctx, "把首页写成欢迎");
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->is(core::kCanceled)) << out.error->message();
  EXPECT_THAT(out.reply.Results, Contains(HasSubstr("writefile")));
  EXPECT_FALSE(r_.busy.load());
  EXPECT_EQ(stepsOfLastTurn(), 1u);
  EXPECT_THAT(openRuns(), IsEmpty());
  EXPECT_EQ(siteFile("网页/index.html"), "<h1>欢迎</h1>");
}

}  // namespace
}  // namespace tevako::kernel::run
