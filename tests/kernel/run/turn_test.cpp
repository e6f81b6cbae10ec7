// Whole turns driven as prepare → execute → commit on a real site folder,
// every agent talking to the scripted fake model through its guarded model:
// a reception turn with one child, the progress answer, a question with its
// checkpoint and the answer that resumes it (or gives it up), failed
// resumes, stops, placeholders, plan-shaped questions and the direct runs
// of the gates and the choice replay.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agentfw/interrupt.h"
#include "kernel/dialogue/state.h"
#include "kernel/run/internal/pause.h"
#include "kernel/run/internal/pipeline.h"
#include "kernel/run/internal/route.h"
#include "tree_fixture.h"

namespace tevako::kernel::run {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using tevako::testing::ErrorIs;
using tevako::testing::IsOk;

// The exact body expected in the run log under 开关 for a turn with the fixture's default settings.
constexpr std::string_view kSwitches = "Optional登记=false 续跑=true 经验=true";

// A tool that suspends the run with a fixed question, as askuser does, and
// names the asking agent in the environment.
class AskTool : public agentfw::InvokableTool {
 public:
  AskTool(std::string name, std::string question, tool::Env* env, std::string asker)
      : name_(std::move(name)), question_(std::move(question)), env_(env), asker_(std::move(asker)) {}
  core::Result<agentfw::ToolInfo> Info(const core::Context&) override { return agentfw::ToolInfo{name_, "问用户", {}}; }
  core::Result<std::string> InvokableRun(const agentfw::ToolCallContext& tc, std::string_view) override {
    // The asker is noted before the interrupt is returned, so whoever handles the interrupt can
    // already read it. With a null environment nothing is noted. The environment is not owned and
    // must outlive the tool.
    if (env_ != nullptr) env_->Asked = asker_;
    return agentfw::Interrupt(tc, question_, core::json::Json());
  }

 private:
  std::string name_, question_;
  tool::Env* env_;
  std::string asker_;
};

// Runs turns through the real stages against the scripted model. `turn()` covers prepare to
// commit, while `askingRun()` supplies a ready event stream for tests that fill in a
// turnPreparation by hand or need a stored checkpoint. The results are checked in the reply, the
// saved state, the run log and the requests sent.
class TurnTest : public TreeTest {
 protected:
  // What a turn left behind. With an error set, the reply holds at most LastAgent, and nothing was
  // committed by `turn()`.
  struct Turn {
    AgentReply reply;
    std::optional<core::Error> error;
    bool resumed = false;
  };

  // One turn as the entry runs it, less the driving stage; the shell's
  // save after the turn included.
  Turn turn(std::string_view text, const core::Context& ctx = core::Context::background()) {
    Turn t;
    // A turn that fails here or in execution returns before commitTurn and SaveRound. State that a
    // test finds stored after an error was therefore saved by the stages themselves.
    core::Result<internal::turnPreparation> prep = internal::prepareTurn(r_, ctx, text);
    if (!prep.ok()) {
      t.error = prep.error();
      return t;
    }
    internal::Executed ex = internal::executeTurn(r_, ctx, *prep);
    // Read after execution and not before: when a resume fails on its first event, the turn goes
    // on as a fresh run and this must be false.
    t.resumed = prep->resumed;
    if (ex.error) {
      t.error = ex.error;
      // A stopped turn can still carry a result that names the agent that worked last, which the
      // stop tests check.
      if (ex.result) t.reply.LastAgent = ex.result->Agent;
      return t;
    }
    t.reply = internal::commitTurn(r_, text, *ex.result, *prep);
    (void)r_.SaveRound();
    return t;
  }

  // A root agent under the reception agent's name whose model asks through
  // `tool`; its run keeps its checkpoint in the site when `store` is set.
  core::Result<agentfw::EventStream> askingRun(std::unique_ptr<agentfw::InvokableTool> tool, bool store) {
    agentfw::ChatModelAgentConfig cfg;
    cfg.name = std::string(agent::kReceptionCall);
    cfg.model = std::make_unique<guard::ChatModel>(internal::chatModel(r_, "接待"));
    cfg.tools.push_back(std::move(tool));
    cfg.maxIterations = 4;
    auto root = agentfw::NewChatModelAgent(core::Context::background(), std::move(cfg));
    if (!root.ok()) return root.error();
    std::shared_ptr<agentfw::CheckpointStore> cp;
    if (store) cp = std::make_shared<dialogue::Checkpoints>(site_);
    auto runner = agentfw::Runner::New({std::shared_ptr<agentfw::ChatModelAgent>(std::move(*root)), false, cp});
    if (!runner.ok()) return runner.error();
    agentfw::RunOptions opts;
    // The same id that the tests put into State.CheckpointID and that `checkpointStored()` looks
    // up. Without a store it has no checkpoint to refer to.
    opts.checkpointId = "turn";
    return runner->Query(core::Context::background(), "问一下", opts);
  }

  // Opens its own Checkpoints on the site folder, so it sees what was really stored there. A
  // failed read and an absent entry both give false.
  bool checkpointStored() const {
    dialogue::Checkpoints cp(site_);
    auto got = cp.Get(core::Context::background(), "turn");
    return got.ok() && got->has_value();
  }

  // Bodies of the log entries with exactly this title, in log order. An empty result means the
  // step was not logged.
  std::vector<std::string> logged(std::string_view title) const {
    std::vector<std::string> out;
    for (const auto& [t, b] : runLog()) {
      if (t == title) out.push_back(b);
    }
    return out;
  }

  static std::string lastContent(const Sent& s) { return s.messages.empty() ? "" : s.messages.back().content; }
};

// The reception's first reply calls the child, the child's text goes back to it as the tool
// result, and its second reply closes the turn. The reply's text is thus the reception's, but
// LastAgent names the child that did the work.
TEST_F(TurnTest, TheReceptionHandsTheTaskToOneChildAndReplies) {
  script("接待", {calls("local", {{"request", "改首页标题"}}), say("首页标题改好了。")});
  script("本地执行", {say("首页标题已改成欢迎光临")});
  Turn t = turn("把首页标题改成欢迎光临");
  ASSERT_FALSE(t.error.has_value()) << t.error->message();
  EXPECT_EQ(t.reply.Say, "首页标题改好了。");
  EXPECT_EQ(t.reply.LastAgent, "本地执行");
  EXPECT_THAT(t.reply.Questions, IsEmpty());
  EXPECT_THAT(logged("开关"), ElementsAre(std::string(kSwitches)));
  EXPECT_THAT(logged("意图"), ElementsAre("NORMAL_COMMAND"));
  EXPECT_THAT(logged("分派对比"), ElementsAre(HasSubstr(" 实际=本地执行 无预测")));
  EXPECT_TRUE(r_.touched.contains("本轮已派执行者"));
  EXPECT_EQ(stored().LastReply, "首页标题改好了。");
  EXPECT_EQ(stored().LastUser, "把首页标题改成欢迎光临");
  EXPECT_THAT(lastContent(sentBy("接待")[0]), HasSubstr("把首页标题改成欢迎光临"));
}

// One item is done and one pending, which gives 1 done, 0 failed, 1 left of 2, with the pending t2
// as the current item. The open question and its checkpoint ids are set first because asking for
// progress must not use them up: the user can still answer afterwards.
TEST_F(TurnTest, AProgressQuestionIsAnsweredFromTheListWithoutAnyModel) {
  liveList({item("t1", "local", "改首页", "done"), item("t2", "local", "改关于页")});
  r_.State.CheckpointID = "turn";
  r_.State.InterruptID = "i-1";
  r_.State.PendingQuestion = "关于页用哪种布局？";
  Turn t = turn("现在进度怎么样");
  ASSERT_FALSE(t.error.has_value());
  EXPECT_EQ(t.reply.Say, "进度：完成 1 / 失败 0 / 剩余 1 / 共 2\n当前在办：local — 改关于页");
  EXPECT_EQ(t.reply.LastAgent, "接待");
  EXPECT_THAT(sent_, IsEmpty());
  EXPECT_THAT(logged("进度查询"), ElementsAre("按程序保管的待办直接回用户，不丢检查点"));
  const dialogue::State s = stored();
  EXPECT_EQ(s.CheckpointID, "turn");
  EXPECT_EQ(s.InterruptID, "i-1");
  EXPECT_EQ(s.PendingQuestion, "关于页用哪种布局？");
}

// With no list to report from, the same words go to the reception as an ordinary turn, and no
// progress entry is logged.
TEST_F(TurnTest, AProgressQuestionWithoutAListRunsTheTurn) {
  script("接待", {say("现在没有在办的事。")});
  Turn t = turn("现在进度怎么样");
  EXPECT_EQ(t.reply.Say, "现在没有在办的事。");
  EXPECT_THAT(sentBy("接待"), SizeIs(1));
  EXPECT_THAT(logged("进度查询"), IsEmpty());
}

TEST_F(TurnTest, AQuestionKeepsItsCheckpointAndTheAnswerResumesTheRun) {
  // Both scripts span two turns. The first turn uses one reply of each agent and stops at askuser;
  // the second replies stay queued until the run is resumed.
  script("接待", {calls("architect", {{"request", "出配色方案"}}), say("方案定了：首页用蓝色。")});
  script("架构设计", {calls("askuser", {{"questions", "首页改成蓝色可以吗？"}}), say("那就用蓝色。")});
  Turn first = turn("给首页出个配色方案");
  ASSERT_FALSE(first.error.has_value()) << first.error->message();
  EXPECT_EQ(first.reply.Say, "架构设计需要你补充几件事：");
  EXPECT_THAT(first.reply.Questions, ElementsAre("首页改成蓝色可以吗？"));
  EXPECT_EQ(first.reply.LastAgent, "架构设计");
  const dialogue::State asked = stored();
  EXPECT_EQ(asked.CheckpointID, "turn");
  EXPECT_NE(asked.InterruptID, "");
  EXPECT_EQ(asked.PendingQuestion, "首页改成蓝色可以吗？");
  EXPECT_EQ(asked.LastAgent, "架构设计");
  EXPECT_THAT(logged("交回上一层"), ElementsAre("架构设计 等用户补充，检查点仍在"));
  // The checkpoint must be in the site folder, not just named in the state, or the next turn would
  // have nothing to resume from.
  EXPECT_TRUE(checkpointStored());

  // A plain 可以 is recognised as an answer by the program. If the reception's model were asked
  // instead, that request would use up the reply meant for the end of the resumed run.
  Turn second = turn("可以");
  ASSERT_FALSE(second.error.has_value()) << second.error->message();
  EXPECT_TRUE(second.resumed);
  EXPECT_THAT(logged("追问回答预判"), ElementsAre("程序判定在回答，未请求模型"));
  EXPECT_THAT(logged("续跑"), ElementsAre("架构设计 " + asked.InterruptID));
  EXPECT_EQ(second.reply.Say, "方案定了：首页用蓝色。");
  ASSERT_THAT(sentBy("架构设计"), SizeIs(2));
  // The resumed child gets the user's words as the last message of its second request, then
  // finishes, and the reception closes the turn from there.
  EXPECT_EQ(lastContent(sentBy("架构设计")[1]), "用户回答：可以");
  EXPECT_EQ(stored().PendingQuestion, "");
}

TEST_F(TurnTest, AMessageThatDoesNotAnswerGivesTheRunUpAndRunsFresh) {
  r_.State.CheckpointID = "turn";
  r_.State.InterruptID = "i-1";
  r_.State.PendingQuestion = "首页改成蓝色可以吗？";
  r_.State.LastAgent = "架构设计";
  // Two replies for two requests: 否 answers the check whether the message is an answer, and the
  // other one serves the fresh run.
  script("接待", {say("否"), say("好呀，聊什么？")});
  Turn t = turn("今天天气不错，随便聊聊吧朋友们");
  ASSERT_FALSE(t.error.has_value()) << t.error->message();
  EXPECT_FALSE(t.resumed);
  EXPECT_THAT(logged("续跑放弃"), ElementsAre("用户换了话题"));
  EXPECT_EQ(t.reply.Say, "好呀，聊什么？");
  std::vector<Sent> asked = sentBy("接待");
  ASSERT_THAT(asked, SizeIs(2));
  // The check offers no tools and consists of two messages: the instruction, then the question,
  // the last agent and the user's words.
  EXPECT_THAT(asked[0].tools, IsEmpty());
  EXPECT_EQ(asked[0].messages[0].content, "你是接待 Agent。判断用户这句话是不是在回答待回答的问题。只回「是」或「否」，不要解释。");
  EXPECT_EQ(asked[0].messages[1].content,
            "待回答的问题：\n首页改成蓝色可以吗？\n上一轮接手：架构设计\n用户这句：今天天气不错，随便聊聊吧朋友们");
  const dialogue::State s = stored();
  EXPECT_EQ(s.CheckpointID, "");
  EXPECT_EQ(s.PendingQuestion, "");
}

// Spaces around the answer and letter case don't matter, but yes must stand alone: " yes " counts
// and "yes." does not. An empty answer counts as no.
TEST_F(TurnTest, TheModelsAnswerCountsAsYesOnlyForShiOrYes) {
  r_.State.PendingQuestion = "首页改成蓝色可以吗？";
  struct Row {
    std::string answer;
    bool yes;
  } rows[] = {{"是的", true}, {"YES", true}, {" yes ", true}, {"yes.", false}, {"否", false}, {"", false}};
  for (const Row& row : rows) {
    script("接待", {say(row.answer)});
    EXPECT_EQ(internal::isAnswer(r_, core::Context::background(), "今天天气不错，随便聊聊吧朋友们"), row.yes)
        << row.answer;
  }
  // Six rows and six requests: the program decided none of them itself, so the results do come
  // from the model's answers.
  EXPECT_THAT(sentBy("接待"), SizeIs(6));
}

// A failed check is not taken as a no. The turn ends with the runner's own ErrModelCallLimit, and
// the single request shows that no fresh run followed.
TEST_F(TurnTest, AModelFailureWhileDetectingTheAnswerEndsTheTurn) {
  r_.State.CheckpointID = "turn";
  r_.State.InterruptID = "i-1";
  r_.State.PendingQuestion = "首页改成蓝色可以吗？";
  r_.State.PendingExperience = R"({"trigger":"改首页"})";
  script("接待", {core::Error(guard::ErrCallLimit)});
  Turn t = turn("今天天气不错，随便聊聊吧朋友们");
  ASSERT_TRUE(t.error.has_value());
  EXPECT_THAT(*t.error, ErrorIs(ErrModelCallLimit));
  // `turn()` doesn't save after an error, so the cleared experience was written by the turn's own
  // stages.
  EXPECT_EQ(stored().PendingExperience, "");
  EXPECT_THAT(sentBy("接待"), SizeIs(1));
}

// The state names a checkpoint that was never stored, so the resume fails before it starts: 续跑失败
// is logged, 续跑 is not. The words are then handled as a choice for the pending question and go
// straight to 本地执行.
TEST_F(TurnTest, AResumeThatCannotStartRunsFresh) {
  r_.State.CheckpointID = "turn";
  r_.State.InterruptID = "i-1";
  r_.State.PendingQuestion = "首页改成蓝色可以吗？";
  // The question stays, so the fresh run sends the answer back as a choice.
  script("本地执行", {say("好的，这就改。")});
  Turn t = turn("可以");
  ASSERT_FALSE(t.error.has_value()) << t.error->message();
  EXPECT_FALSE(t.resumed);
  EXPECT_THAT(logged("续跑失败"), SizeIs(1));
  EXPECT_THAT(logged("续跑"), IsEmpty());
  EXPECT_THAT(logged("选择交回"), ElementsAre("本地执行 不经接待改写"));
  EXPECT_EQ(t.reply.Say, "好的，这就改。");
  EXPECT_EQ(stored().CheckpointID, "");
}

TEST_F(TurnTest, AResumeThatFailsOnItsFirstEventRunsFreshOnce) {
  // A checkpoint of a tree whose suspended tool the reception agent no
  // longer has: resuming it fails on the first event.
  script("接待", {calls("oldask", {{"q", "1"}})});
  auto old = askingRun(std::make_unique<AskTool>("oldask", "首页改成蓝色可以吗？", nullptr, ""), true);
  ASSERT_THAT(old, IsOk());
  std::string interruptID;
  // Draining drives the run up to the interrupt, whose root id is needed to resume. The two checks
  // below make sure the setup really left an interrupt and a checkpoint, so that the failure comes
  // from the missing tool.
  old->Drain([&](const agentfw::Event& e) {
    if (e.action) interruptID = internal::askRoot(&*e.action).id;
  });
  ASSERT_NE(interruptID, "");
  ASSERT_TRUE(checkpointStored());
  sent_.clear();

  r_.State.CheckpointID = "turn";
  r_.State.InterruptID = interruptID;
  r_.State.PendingQuestion = "首页改成蓝色可以吗？";
  // The question stays, so the fresh run sends the answer back as a choice.
  script("本地执行", {say("好的，这就改。")});
  Turn t = turn("可以");
  ASSERT_FALSE(t.error.has_value()) << t.error->message();
  EXPECT_FALSE(t.resumed);
  // Here the resume did start, so 续跑 and 续跑失败 are both logged once. The fallback run happens a
  // single time, and the checkpoint that can't be resumed is removed.
  EXPECT_THAT(logged("续跑"), SizeIs(1));
  EXPECT_THAT(logged("续跑失败"), SizeIs(1));
  EXPECT_EQ(t.reply.Say, "好的，这就改。");
  EXPECT_FALSE(checkpointStored());
}

TEST_F(TurnTest, AStopOnTheCallLimitKeepsTheReadsAndTheChildThatWorked) {
  script("接待", {calls("local", {{"request", "改首页"}})});
  script("本地执行", {say("改了一半")});
  // Wraps the fixture's completer. `base` is copied before the assignment takes effect, so it
  // holds the old function and the wrapper doesn't call itself.
  r_.complete = [this, base = r_.complete](const core::Context& ctx, const llm::Remote& remote,
                                           const std::vector<agentfw::Message>& list,
                                           const std::vector<llm::ToolSpec>& specs,
                                           bool noTools) -> core::Result<llm::Completion> {
    // One recorded reception request means its call of the child was already answered, so this is
    // the request after the child worked. It is recorded by hand because `base` is skipped.
    if (remote.Name == "接待" && sentBy("接待").size() == 1) {
      r_.tools.ReadCache["网页/index.html"] = "<p>首页</p>";
      sent_.push_back({remote.Name, list, {}, ""});
      return core::Error(guard::ErrCallLimit);
    }
    return base(ctx, remote, list, specs, noTools);
  };
  Turn t = turn("把首页改一下");
  ASSERT_TRUE(t.error.has_value());
  EXPECT_THAT(*t.error, ErrorIs(ErrModelCallLimit));
  EXPECT_EQ(t.reply.LastAgent, "本地执行");
  EXPECT_THAT(logged("本轮停下"), ElementsAre(guard::ErrCallLimit.text));
  EXPECT_EQ(stored().LastAgent, "本地执行");
  // A stop on the call limit stores what the turn had read, so the cached page can be loaded from
  // the site folder afterwards.
  auto pause = internal::loadReadPause(site_);
  ASSERT_TRUE(pause.has_value());
  EXPECT_EQ(pause->at("网页/index.html"), "<p>首页</p>");
}

TEST_F(TurnTest, AStopByTheUsersCancelKeepsNoReads) {
  const core::Context ctx = core::Context::background().withCancel();
  script("接待", {calls("local", {{"request", "改首页"}})});
  r_.complete = [&](const core::Context&, const llm::Remote&, const std::vector<agentfw::Message>&,
                    const std::vector<llm::ToolSpec>&, bool) -> core::Result<llm::Completion> {
    r_.tools.ReadCache["网页/index.html"] = "<p>首页</p>";
    // The context is cancelled before the error is returned, as when the user presses stop during
    // a request. The same read is cached as in the call limit case, but a cancelled turn must
    // leave no stored reads.
    ctx.cancel();
    return core::Error(core::kCanceled);
  };
  Turn t = turn("把首页改一下", ctx);
  ASSERT_TRUE(t.error.has_value());
  EXPECT_FALSE(t.error->is(ErrModelCallLimit));
  EXPECT_THAT(logged("本轮停下"), SizeIs(1));
  EXPECT_FALSE(internal::loadReadPause(site_).has_value());
}

// 接待 ends on a bare ellipsis, so the child's text takes its place. The part before the marker line
// becomes the reply, and the numbered line after it becomes a question without its "1. ". No
// checkpoint is written, as the child asked in plain text and suspended nothing.
TEST_F(TurnTest, APlaceholderReplyAfterAChildAskedGivesTheChildsQuestions) {
  script("接待", {calls("local", {{"request", "改首页配色"}}), say("……")});
  script("本地执行", {say("需要先确认：\n----需要补充的问题----\n1. 首页用蓝色还是绿色？")});
  Turn t = turn("把首页配色改一下");
  ASSERT_FALSE(t.error.has_value()) << t.error->message();
  EXPECT_EQ(t.reply.LastAgent, "本地执行");
  EXPECT_THAT(t.reply.Questions, ElementsAre("首页用蓝色还是绿色？"));
  EXPECT_EQ(t.reply.Say, "需要先确认：");
  EXPECT_EQ(stored().PendingQuestion, "首页用蓝色还是绿色？");
  EXPECT_THAT(logged("交回上一层"), ElementsAre("本地执行 等用户补充，不写检查点"));
}

TEST_F(TurnTest, APlanShapedQuestionBecomesTheReplyAndTheTurnsScheme) {
  // Four characters plus 310 more give 314, worded like the first step of a plan. Such a text is
  // treated as a result and not as a question: it becomes the reply and pendingScheme, and no
  // checkpoint stays in the state.
  std::string question = "第一步：";
  for (int i = 0; i < 310; ++i) question += "改";
  script("接待", {calls("ask", {{"q", "1"}})});
  // The tool notes 架构设计 in the environment although the root agent is the reception, so the
  // result's agent must come from that note.
  auto run = askingRun(std::make_unique<AskTool>("ask", question, &r_.tools, "架构设计"), false);
  ASSERT_THAT(run, IsOk());
  internal::turnPreparation prep;
  prep.user = "出个方案";
  prep.iter = std::move(*run);
  internal::Executed ex = internal::executeTurn(r_, core::Context::background(), prep);
  ASSERT_FALSE(ex.error.has_value());
  ASSERT_TRUE(ex.result.has_value());
  EXPECT_EQ(ex.result->Agent, "架构设计");
  EXPECT_EQ(ex.result->Say, question);
  EXPECT_THAT(ex.result->Questions, IsEmpty());
  EXPECT_EQ(r_.pendingScheme, question);
  EXPECT_EQ(r_.State.CheckpointID, "");
  EXPECT_THAT(logged("追问改产出"), ElementsAre("架构设计 的问题过长或是方案，检查点已清"));
}

TEST_F(TurnTest, AChoiceGoesStraightBackToTheAgentThatAsked) {
  r_.State.PendingQuestion = "选哪种配色？\nA. 蓝色\nB. 绿色";
  r_.State.LastAgent = "接待";
  script("本地执行", {say("按绿色改好了。")});
  // 第二个 is resolved against the options in the pending question, so the request holds the full "B.
  // 绿色" and the executor needn't know the list. The reception gets no request, neither to check
  // the answer nor to reword it.
  Turn t = turn("第二个");
  ASSERT_FALSE(t.error.has_value()) << t.error->message();
  EXPECT_THAT(logged("选择交回"), ElementsAre("本地执行 不经接待改写"));
  EXPECT_THAT(sentBy("接待"), IsEmpty());
  ASSERT_THAT(sentBy("本地执行"), SizeIs(1));
  EXPECT_THAT(lastContent(sentBy("本地执行")[0]), HasSubstr("B. 绿色"));
  EXPECT_EQ(t.reply.Say, "按绿色改好了。");
  EXPECT_THAT(logged("旁路补偿摘要"), ElementsAre("按绿色改好了。"));
}

// With a pending plan, 开始执行 skips the reception. 修改计划 receives a JSON message whose `previous`
// field carries the plan text, so it can write the list without the earlier dialogue.
TEST_F(TurnTest, AnApprovedSchemeGoesToThePlanAgentAlone) {
  r_.State.PendingPlan = "方案：首页改成蓝色主题。";
  script("修改计划", {say("清单已写好，开始改首页。")});
  Turn t = turn("开始执行");
  ASSERT_FALSE(t.error.has_value()) << t.error->message();
  EXPECT_THAT(logged("执行门"), ElementsAre("方案已在，按用户原话交修改计划"));
  EXPECT_TRUE(r_.tools.WorkTouched);
  EXPECT_THAT(sentBy("接待"), IsEmpty());
  ASSERT_THAT(sentBy("修改计划"), SizeIs(1));
  nlohmann::json q = nlohmann::json::parse(lastContent(sentBy("修改计划")[0]));
  EXPECT_EQ(q["previous"], "方案：首页改成蓝色主题。");
  EXPECT_EQ(t.reply.Say, "清单已写好，开始改首页。");
}

// 继续 goes past the reception because the list still has an open item, t2. The finished t1 doesn't
// prevent that.
TEST_F(TurnTest, AContinueOnOpenWorkGoesToThePlanAgentAlone) {
  liveList({item("t1", "local", "改首页", "done"), item("t2", "local", "改关于页")});
  script("修改计划", {say("关于页也改好了。")});
  Turn t = turn("继续");
  ASSERT_FALSE(t.error.has_value()) << t.error->message();
  EXPECT_THAT(logged("待办续做"), ElementsAre("修改计划 不经接待改写"));
  EXPECT_THAT(sentBy("接待"), IsEmpty());
  EXPECT_EQ(t.reply.Say, "关于页也改好了。");
}

TEST_F(TurnTest, ATimeJobsQuestionKeepsNoCheckpoint) {
  r_.DetachSession = true;
  r_.JobID = 7;
  script("接待", {calls("architect", {{"request", "出方案"}})});
  script("架构设计", {calls("askuser", {{"questions", "首页改成蓝色可以吗？"}})});
  // Prepares and executes without `turn()`, so that the run options can be inspected in between. A
  // detached runner gets an empty checkpoint id: the question still reaches the result, but
  // nothing is stored for a later resume.
  core::Result<internal::turnPreparation> prep = internal::prepareTurn(r_, core::Context::background(), "每天检查首页");
  ASSERT_THAT(prep, IsOk());
  EXPECT_EQ(prep->opts.checkpointId, "");
  internal::Executed ex = internal::executeTurn(r_, core::Context::background(), *prep);
  ASSERT_TRUE(ex.result.has_value());
  EXPECT_THAT(ex.result->Questions, ElementsAre("首页改成蓝色可以吗？"));
  EXPECT_FALSE(checkpointStored());
}

TEST_F(TurnTest, AttachmentsTheTurnDidNotUploadAreUploadedAfterABackOfficeCall) {
  std::filesystem::create_directories(std::filesystem::path(site_) / "文档");
  std::ofstream(std::filesystem::path(site_) / "文档" / "价目表.txt") << "价目";
  const std::string user = "[[ref:文档/价目表.txt|价目表]] 放到知识库";
  int asked = 0;
  // Counts the calls and refuses them, so an attempted upload shows twice: in the counter and in
  // the failure text of the reply.
  r_.tools.ServerExec = [&](const core::Context&, const tool::APIRequest&) -> core::Result<std::string> {
    ++asked;
    return core::Error("服务器不在");
  };
  // The reception's placeholder leaves the upload report as the answer.
  auto runOnce = [&](bool apiUsed) {
    script("接待", {say("……")});
    auto run = askingRun(std::make_unique<AskTool>("ask", "?", nullptr, ""), false);
    EXPECT_THAT(run, IsOk());
    internal::turnPreparation prep;
    prep.user = user;
    prep.iter = std::move(*run);
    // Stands for a back-office call made earlier in the turn. It is the one difference between the
    // two runs, so the upload in the second can be put down to it.
    r_.tools.APIUsed = apiUsed;
    return internal::executeTurn(r_, core::Context::background(), prep);
  };

  // Without a back-office call this turn nothing is uploaded.
  internal::Executed quiet = runOnce(false);
  ASSERT_TRUE(quiet.result.has_value());
  // The placeholder is dropped and there is no report to replace it, which leaves the reply empty.
  EXPECT_EQ(quiet.result->Say, "");
  EXPECT_EQ(asked, 0);

  internal::Executed uploaded = runOnce(true);
  // A failed upload does not fail the turn; it is reported in the reply together with the file's
  // path.
  ASSERT_FALSE(uploaded.error.has_value());
  EXPECT_GT(asked, 0);
  EXPECT_THAT(uploaded.result->Say, ::testing::StartsWith("附件「文档/价目表.txt」补传失败："));
}

TEST_F(TurnTest, AFollowUpsHandBackBecomesQuestionsOrJoinsTheSayAfterAnExecutor) {
  // Calls the helper directly. Blank text changes nothing, and ordinary text is held back until
  // the mark for an executor run is set. After that it is added on a new line, and handing the
  // same text back twice adds it once.
  internal::HandoffResult h;
  h.Say = "首页改好了。";
  internal::keepLayerHandback(r_, &h, "  ");
  internal::keepLayerHandback(r_, &h, "还剩关于页。");
  EXPECT_EQ(h.Say, "首页改好了。") << "no executor ran: the text is not added";

  r_.touched.insert("本轮已派执行者");
  internal::keepLayerHandback(r_, &h, "还剩关于页。");
  internal::keepLayerHandback(r_, &h, "还剩关于页。");
  EXPECT_EQ(h.Say, "首页改好了。\n还剩关于页。");

  // Text with the marker line is split into questions instead, and what is already in Say stays as
  // it was.
  internal::keepLayerHandback(r_, &h, "----需要补充的问题----\n1. 关于页要不要改？");
  EXPECT_THAT(h.Questions, ElementsAre("关于页要不要改？"));
  EXPECT_EQ(h.Say, "首页改好了。\n还剩关于页。");

  // Blank notes are skipped and the others joined by a line break, so no empty first line appears.
  internal::noteChild(r_, "  ");
  internal::noteChild(r_, "首页改好了");
  internal::noteChild(r_, "关于页改好了");
  EXPECT_EQ(r_.childNotes, "首页改好了\n关于页改好了");
}

}  // namespace
}  // namespace tevako::kernel::run
