// The follow-up runs of a turn against the scripted model on a real site
// folder: direct plan runs and the scheme gate, the continuation rounds and
// the dispatch after talk.
#include "kernel/run/internal/followups.h"

#include "core/json.h"
#include "kernel/guard/errors.h"
#include "kernel/run/internal/gates.h"
#include "kernel/run/internal/route.h"
#include "kernel/run/internal/talk.h"
#include "tree_fixture.h"

namespace tevako::kernel::run {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using tevako::testing::IsOk;

// Runs the follow-up functions against queued model replies and checks the three outcomes of a
// FollowUp: child holds an agent's words, handBack holds text for the user, and err holds a stop
// of the turn. A test fills the runner's state and work list, queues replies with script, may hook
// onAsk to act while an agent is asked, and then reads the result, the run log and the sent
// requests. Consecutive calls in a test share r_, so flags, stops and touched marks left by one
// call reach the next.
class FollowUpTest : public TreeTest {
 protected:
  void SetUp() override {
    // The base has to run first, because the wrapper below copies the completer it finds in r_.
    TreeTest::SetUp();
    // Lets a test act on the site while an agent's model is asked, as the
    // agent's tools would have.
    guard::Completer scripted = r_.complete;
    // The old completer is captured by value, since calling r_.complete from here would only call
    // the wrapper again.
    r_.complete = [this, scripted](const core::Context& ctx, const llm::Remote& remote,
                                   const std::vector<agentfw::Message>& list, const std::vector<llm::ToolSpec>& specs,
                                   bool noTools) {
      // The hook runs before the scripted reply is produced, on each request of the named agent.
      // Using find keeps an agent without a hook from gaining an empty function, whose call would
      // throw.
      if (auto it = onAsk.find(remote.Name); it != onAsk.end()) it->second();
      return scripted(ctx, remote, list, specs, noTools);
    };
  }

  // Builds a fresh list on each call, so an assertion sees what the run has saved. Changes to the
  // returned copy are lost unless they are saved again.
  work::WorkList live() const { return work::LiveScoped(site_, r_.State.WorkID, r_.State.PendingWork); }
  // Ticks off the live list's current item, as donework would.
  void finishCurrent() {
    // A failed ASSERT leaves only this helper, not the test: the save is skipped and the run under
    // test goes on with the list as it was.
    work::WorkList l = live();
    ASSERT_TRUE(l.FinishCurrent(true));
    internal::saveLiveList(site_, r_.State, r_.tools.TurnID, "", l);
  }
  // Matches the title exactly and keeps the log's order, so ElementsAre on the result checks both
  // how often and in which order something was logged.
  std::vector<std::string> logged(std::string_view title) const {
    std::vector<std::string> out;
    for (const auto& [t, b] : runLog()) {
      if (t == title) out.push_back(b);
    }
    return out;
  }
  // The dispatch record the agent's first request carried.
  nlohmann::json query(const Sent& s) const {
    // Takes the first user message whose content parses as JSON and skips plain text. With none
    // found it returns an empty object, on which value() gives the default instead of throwing.
    for (const agentfw::Message& m : s.messages) {
      if (m.role == agentfw::Role::kUser) {
        auto v = core::json::parse(m.content);
        if (v.ok()) return *v;
      }
    }
    return nlohmann::json::object();
  }

  // Keyed by agent name. A hook stays in place after it ran, so one meant for a single run must be
  // cleared before the next.
  std::map<std::string, std::function<void()>> onAsk;
};

// ---- direct runs and the scheme gate ----

TEST_F(FollowUpTest, SchemeOrdersNeedAnExecuteWordUnlessSomethingIsPending) {
  // Without a runner the answer is no, even for words that would otherwise count as an order.
  EXPECT_FALSE(internal::shouldExecuteScheme(nullptr, "开始执行"));
  EXPECT_FALSE(internal::shouldExecuteScheme(&r_, "我再看看吧"));
  // Neither a plan nor a list is set at this point, so the execute word is enough by itself.
  EXPECT_TRUE(internal::shouldExecuteScheme(&r_, "执行吧"));
  // An open list makes a continue-like message an order.
  liveList({item("t1", "local", "改首页")});
  EXPECT_TRUE(internal::shouldExecuteScheme(&r_, "一次性写完"));
  // The previous message's order counts as well.
  r_.State.WorkID.clear();
  // The work id and the state's copy are both emptied, so the open list cannot be what makes the
  // last check pass.
  r_.State.PendingWork.clear();
  r_.State.LastUser = "执行";
  EXPECT_TRUE(internal::shouldExecuteScheme(&r_, "好"));
}

TEST_F(FollowUpTest, AnApprovedSchemeGoesToThePlanAgentWithTheSchemeInstruction) {
  r_.State.PendingPlan = "方案：首页改成蓝色";
  script("修改计划", {say("已写清单并派出。")});
  internal::FollowUp f = internal::startPlanAfterScheme(r_, core::Context::background(), "开始执行", "方案：首页改成蓝色");
  EXPECT_EQ(f.child, "已写清单并派出。");
  EXPECT_EQ(f.handBack, "");
  EXPECT_FALSE(f.err);
  // The run marks the work as touched, which continueWork accepts in place of a continue request
  // from the user.
  EXPECT_TRUE(r_.tools.WorkTouched);
  EXPECT_THAT(logged("方案已定执行"), ElementsAre("架构设计交回后交修改计划"));
  auto asked = sentBy("修改计划");
  ASSERT_THAT(asked, SizeIs(1));
  nlohmann::json q = query(asked[0]);
  EXPECT_EQ(q.value("note", ""), std::string(internal::kSchemeInstruction));
  // The scheme travels as the previous text and the user's words stay unchanged in their own
  // field, apart from the instruction.
  EXPECT_EQ(q.value("previous", ""), "方案：首页改成蓝色");
  EXPECT_EQ(q.value("user", ""), "开始执行");
}

TEST_F(FollowUpTest, ASchemeRunDoesNotStartOnAStoppedTurn) {
  r_.State.PendingPlan = "方案";
  // A scheme of blanks starts nothing and is no error. The argument decides here, since
  // PendingPlan is filled.
  EXPECT_EQ(internal::startPlanAfterScheme(r_, core::Context::background(), "开始执行", "  ").child, "");
  EXPECT_FALSE(internal::startPlanAfterScheme(r_, core::Context::background(), "开始执行", "  ").err);

  core::Context cancelled = core::Context::background().withCancel();
  cancelled.cancel();
  internal::FollowUp f = internal::startPlanAfterScheme(r_, cancelled, "开始执行", "方案");
  ASSERT_TRUE(f.err);
  // A cancelled context comes back as the cancellation itself, while the guard's call limit
  // further down is turned into the run's own error.
  EXPECT_TRUE(f.err->is(core::kCanceled));

  (void)r_.guard.Stop(core::Error(guard::ErrCallLimit));
  // The stop stays on the guard, so this case has to follow the ones that expect no error or a
  // different one.
  f = internal::startPlanAfterScheme(r_, core::Context::background(), "开始执行", "方案");
  ASSERT_TRUE(f.err);
  EXPECT_TRUE(f.err->is(ErrModelCallLimit));
  // Covers all the calls above: none of them reached the model.
  EXPECT_THAT(sentBy("修改计划"), IsEmpty());
}

TEST_F(FollowUpTest, ADirectRunKeepsTheLastWordsButNoPlaceholder) {
  // An ellipsis or a lone full stop, Western or Chinese, counts as no answer. The single character
  // 好 survives, so the filter does not go by length, and blanks around real words are trimmed.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"……", ""}, {".", ""}, {"。", ""}, {"好", "好"}, {"  做完了  ", "做完了"}};
  for (const auto& [words, want] : cases) {
    script("修改计划", {say(words)});
    // Each case needs a new agent, because directRun takes ownership of the one it is given.
    auto agent = child("修改计划");
    internal::FollowUp f = internal::directRun(r_, core::Context::background(), std::move(agent), "q");
    EXPECT_EQ(f.child, want) << words;
    EXPECT_FALSE(f.err);
  }
}

TEST_F(FollowUpTest, TheRepeatedQueryStopIsTheChildsAnswerAndOtherStopsAreErrors) {
  // The circuit opens while the plan agent is asked; its next tool call
  // then fails the run with the repeated-query stop.
  onAsk["修改计划"] = [this] {
    r_.guard.CircuitOpen = true;
    r_.guard.CircuitAgent = "修改计划";
  };
  script("修改计划", {calls("clearwork", {})});
  internal::FollowUp f = internal::directRun(r_, core::Context::background(), child("修改计划"), "q");
  EXPECT_FALSE(f.err);
  // The stop's text takes the place of the agent's last words, so the caller sees an ordinary
  // answer and an empty err.
  EXPECT_THAT(f.child, ::testing::StartsWith("重复查询已熔断"));
  EXPECT_THAT(logged("工具熔断"), SizeIs(1));

  // A passed deadline is a stop of the turn: returned as the error.
  onAsk.clear();
  // Together with the cleared hook this removes the first part's circuit, which could otherwise
  // end the second run before the deadline does.
  r_.guard.ClearCircuit();
  // One second behind the fixture's clock, so the deadline has passed before the run starts and no
  // reply needs to be queued. It surfaces as the same error as the call limit.
  r_.guard.TurnDeadline = clock_.now() - std::chrono::seconds(1);
  f = internal::directRun(r_, core::Context::background(), child("修改计划"), "q");
  ASSERT_TRUE(f.err);
  EXPECT_TRUE(f.err->is(ErrModelCallLimit));
  EXPECT_EQ(f.child, "");
}

TEST_F(FollowUpTest, AnExecutorAnsweringInsideADirectRunIsTheTurnsRouteAndLayer) {
  liveList({item("t1", "local", "改首页")});
  // The plan agent is asked twice: first it calls the local tool, whose executor answers from its
  // own script, then it closes with its own words. Only those closing words become child.
  script("修改计划", {calls("local", {{"request", "改首页"}}), say("派完了。")});
  script("本地执行", {say("首页改好了。")});
  internal::FollowUp f = internal::directRun(r_, core::Context::background(), child("修改计划"), "q");
  EXPECT_EQ(f.child, "派完了。");
  // The route names the inner executor rather than the plan agent that was started, and the turn
  // now counts as having dispatched one.
  EXPECT_EQ(r_.route.actual, "本地执行");
  EXPECT_TRUE(internal::executorDispatched(r_));
}

// ---- continuation ----

TEST_F(FollowUpTest, ContinuationRunsUntilTheListIsDone) {
  liveList({item("t1", "local", "改第 1 页"), item("t2", "local", "改第 2 页")});
  r_.tools.WorkTouched = true;
  // Each request ticks off the current item. Round one finishes t1 and makes t2 current, round two
  // finishes t2, and with nothing left the rounds end after two requests.
  onAsk["修改计划"] = [this] { finishCurrent(); };
  script("修改计划", {say("第一项好了"), say("第二项好了")});
  internal::FollowUp f = internal::continueWork(r_, core::Context::background(), "继续");
  // The words of the rounds are joined with a line break, in the order they were said.
  EXPECT_EQ(f.child, "第一项好了\n第二项好了");
  EXPECT_EQ(f.handBack, "");
  EXPECT_FALSE(f.err);
  EXPECT_THAT(logged("待办续派"), ElementsAre("local — 改第 1 页", "local — 改第 2 页"));
  // An item was ticked off in both rounds, so neither counts as a stall.
  EXPECT_THAT(logged("待办未推进"), IsEmpty());
  auto asked = sentBy("修改计划");
  ASSERT_THAT(asked, SizeIs(2));
  EXPECT_EQ(query(asked[0]).value("note", ""), std::string(internal::kContinueInstruction));
}

TEST_F(FollowUpTest, AnItemThatStaysCurrentStopsAfterItsThirdEmptyRound) {
  liveList({item("t1", "local", "改第 1 页")});
  r_.tools.WorkTouched = true;
  // No hook ticks the item off, so each round is empty and FailTimes goes from 0 to 1, 2 and 3.
  // The first two stalls log a retry, the third ends the rounds, and the fourth reply must stay
  // unused.
  script("修改计划", {say("在做"), say("在做"), say("在做"), say("不该再问")});
  internal::FollowUp f = internal::continueWork(r_, core::Context::background(), "继续");
  EXPECT_EQ(f.child, "在做\n在做\n在做");
  EXPECT_FALSE(f.err);
  EXPECT_THAT(sentBy("修改计划"), SizeIs(3));
  EXPECT_THAT(logged("待办未推进"),
              ElementsAre("当前任务尚未勾掉，继续重试", "当前任务尚未勾掉，继续重试",
                          "当前任务「local — 改第 1 页」连续空转 3 次，硬熔断停止自动续派"));
  ASSERT_THAT(live().Items, SizeIs(1));
  EXPECT_EQ(live().Items[0].FailTimes, 3);
  // The stalls reached the work folder too.
  auto onDisk = work::ReadScoped(site_, "w-1");
  ASSERT_TRUE(onDisk.has_value());
  EXPECT_EQ(onDisk->Items[0].FailTimes, 3);
}

TEST_F(FollowUpTest, ItemsThatOnlyAwaitConfirmationGoBackAsQuestions) {
  work::WorkItem a = item("t1", "local", "改配色");
  // The prefix marks the item as waiting for confirmation. It is stripped, and the rest becomes
  // the question under the heading in handBack.
  a.Constraints = {"待确认：用蓝色还是绿色？"};
  liveList({a});
  r_.tools.WorkTouched = true;
  internal::FollowUp f = internal::continueWork(r_, core::Context::background(), "继续");
  EXPECT_EQ(f.handBack, "----需要补充的问题----\n用蓝色还是绿色？");
  EXPECT_EQ(f.child, "");
  EXPECT_THAT(sentBy("修改计划"), IsEmpty());
  EXPECT_THAT(logged("待确认"), ElementsAre("只剩待确认项，把问题交给用户"));
}

TEST_F(FollowUpTest, AnItemWaitingOnTheUserIsHandedBack) {
  work::WorkItem a = item("t1", "local", "选模板");
  // This reason alone is enough to stop the item from being dispatched. The hand-back is built
  // from the item's text, without the question heading used for confirmations.
  a.LastReason = "need_user";
  liveList({a});
  r_.tools.WorkTouched = true;
  internal::FollowUp f = internal::continueWork(r_, core::Context::background(), "继续");
  EXPECT_EQ(f.handBack, "这项需要你决定：选模板");
  EXPECT_THAT(sentBy("修改计划"), IsEmpty());
}

TEST_F(FollowUpTest, APlanRunThatAsksEndsTheRoundsWithItsQuestions) {
  liveList({item("t1", "local", "改第 1 页"), item("t2", "local", "改第 2 页")});
  r_.tools.WorkTouched = true;
  const std::string ask = "需要你定一下：\n----需要补充的问题----\n1. 用哪张图？";
  script("修改计划", {say(ask)});
  internal::FollowUp f = internal::continueWork(r_, core::Context::background(), "继续");
  // The whole reply is handed back, including the sentence before the heading. No item was ticked
  // off, yet the questions end the rounds before a retry, hence the single request.
  EXPECT_EQ(f.handBack, ask);
  EXPECT_FALSE(f.err);
  EXPECT_THAT(sentBy("修改计划"), SizeIs(1));
}

TEST_F(FollowUpTest, ContinuationNeedsTouchedWorkOrAContinueAndNoNewTopic) {
  liveList({item("t1", "local", "改第 1 页")});
  // Neither touched nor asked to go on.
  EXPECT_EQ(internal::continueWork(r_, core::Context::background(), "今天天气如何呢").child, "");
  r_.tools.WorkTouched = true;
  // The work is touched by now, but a request to cancel the list is still no reason to go on with
  // it.
  EXPECT_EQ(internal::continueWork(r_, core::Context::background(), "取消待办").child, "");
  // After a rollover only a list begun in this turn goes on.
  r_.rolledThisTurn = true;
  // The turn started with this same list, so after the rollover it counts as old and even an
  // explicit continue does not revive it.
  r_.turnStartWork = "w-1";
  EXPECT_EQ(internal::continueWork(r_, core::Context::background(), "继续").child, "");
  EXPECT_THAT(sentBy("修改计划"), IsEmpty());
  // Only this field changes, so it alone decides that the list now counts as begun in this turn.
  r_.turnStartWork = "";
  script("修改计划", {say("好了")});
  onAsk["修改计划"] = [this] { finishCurrent(); };
  EXPECT_EQ(internal::continueWork(r_, core::Context::background(), "继续").child, "好了");
}

TEST_F(FollowUpTest, AStoppedTurnEndsTheRoundsWithItsError) {
  liveList({item("t1", "local", "改第 1 页")});
  r_.tools.WorkTouched = true;
  (void)r_.guard.Stop(core::Error(guard::ErrSubTaskStop));
  internal::FollowUp f = internal::continueWork(r_, core::Context::background(), "继续");
  ASSERT_TRUE(f.err);
  // The guard's sub-task stop is reported as the run's own stuck error, and no round is started.
  EXPECT_TRUE(f.err->is(ErrSubtaskStuck));
  EXPECT_THAT(sentBy("修改计划"), IsEmpty());
}

// ---- dispatch after talk ----

TEST_F(FollowUpTest, AnEchoGoesToTheLocalExecutorWithTheUsersWordsOnly) {
  r_.State.LastUser = "上一句";
  r_.State.LastReply = "上一答";
  script("本地执行", {say("改好了")});
  // The flag is raised only for the length of the run, so it has to be checked from inside the
  // request. After the return it must be down again.
  onAsk["本地执行"] = [this] { EXPECT_TRUE(r_.tools.DirectDispatch); };
  internal::FollowUp f = internal::startEchoLocal(r_, core::Context::background(), "把首页标题改成欢迎光临");
  EXPECT_EQ(f.child, "改好了");
  EXPECT_FALSE(r_.tools.DirectDispatch);
  EXPECT_EQ(r_.route.actual, "本地执行");
  auto asked = sentBy("本地执行");
  ASSERT_THAT(asked, SizeIs(1));
  nlohmann::json q = query(asked[0]);
  EXPECT_EQ(q.value("note", ""), std::string(internal::kEchoInstruction));
  // Stays empty although a last message and a last reply are set: the executor must not see the
  // earlier conversation.
  EXPECT_EQ(q.value("previous", ""), "");
  // Once an executor ran, a second echo run starts nothing.
  EXPECT_EQ(internal::startEchoLocal(r_, core::Context::background(), "把首页标题改成欢迎光临").child, "");
  EXPECT_THAT(sentBy("本地执行"), SizeIs(1));
}

TEST_F(FollowUpTest, AfterAnExecutorRanTalkGetsTheLayerTopHandBack) {
  // Setting the mark by hand stands in for an executor run earlier in the turn.
  r_.touched.insert(std::string(internal::kExecutorMark));
  internal::FollowUp f = internal::startLocalAfterTalk(r_, core::Context::background(), "改首页", "好的");
  EXPECT_EQ(f.handBack, "已做成的见本轮结果。本轮已派过执行者，不再往下嵌套。");
  EXPECT_THAT(logged("层数到顶"), ElementsAre("本轮已经派过执行者，不再嵌套修改计划"));
  // Looks at the requests of all agents, so neither the plan agent nor an executor was asked.
  EXPECT_THAT(sent_, IsEmpty());
}

TEST_F(FollowUpTest, TalkWithAPendingPlanOrALargeTaskGoesToThePlanAgent) {
  r_.State.PendingPlan = "方案：各页加页脚";
  script("修改计划", {say("清单写好了")});
  // The user's word orders nothing by itself. The pending plan picks the plan agent, and it also
  // replaces the reception's words as the previous text.
  internal::FollowUp f = internal::startLocalAfterTalk(r_, core::Context::background(), "嗯", "好的");
  EXPECT_EQ(f.child, "清单写好了");
  EXPECT_TRUE(r_.tools.WorkTouched);
  EXPECT_THAT(logged("口头安排补派"), ElementsAre("大任务交修改计划先拆清单"));
  EXPECT_EQ(query(sentBy("修改计划").at(0)).value("previous", ""), "方案：各页加页脚");
}

TEST_F(FollowUpTest, PlainTalkGoesToTheLocalExecutorWithTheSayAsPrevious) {
  script("本地执行", {say("改好了")});
  internal::FollowUp f = internal::startLocalAfterTalk(r_, core::Context::background(), "改首页标题", "我来改标题");
  EXPECT_EQ(f.child, "改好了");
  EXPECT_FALSE(r_.tools.DirectDispatch);
  EXPECT_THAT(logged("口头安排补派"), ElementsAre("模型判断接待未交执行，交本地"));
  nlohmann::json q = query(sentBy("本地执行").at(0));
  EXPECT_EQ(q.value("note", ""), std::string(internal::kTalkInstruction));
  // Unlike an echo run, this one passes on what the reception said, so the executor knows what was
  // announced to the user.
  EXPECT_EQ(q.value("previous", ""), "我来改标题");
}

TEST_F(FollowUpTest, TalkWithAnOpenListContinuesIt) {
  liveList({item("t1", "local", "改第 1 页")});
  // Finishing the item during the request lets the continuation end after one round instead of
  // retrying.
  onAsk["修改计划"] = [this] { finishCurrent(); };
  script("修改计划", {say("第一项好了")});
  internal::FollowUp f = internal::startLocalAfterTalk(r_, core::Context::background(), "改吧", "好的");
  EXPECT_EQ(f.child, "第一项好了");
  // The test leaves the flag unset, so the dispatch itself raises it.
  EXPECT_TRUE(r_.tools.WorkTouched);
  EXPECT_THAT(logged("待办续派"), SizeIs(1));
}

TEST_F(FollowUpTest, TheModelIsAskedOnlyAboutADirectReceptionReply) {
  internal::HandoffResult res;
  res.Agent = "接待";
  res.Say = "好的";
  EXPECT_FALSE(internal::shouldAskDispatch(r_, "随便聊聊天气", res));
  EXPECT_TRUE(internal::shouldAskDispatch(r_, "把首页标题改成欢迎", res));
  // The question stays set for the remaining cases. It makes even small talk worth asking about,
  // so the refusals below hold in spite of it.
  r_.State.PendingQuestion = "选哪个？";
  EXPECT_TRUE(internal::shouldAskDispatch(r_, "随便聊聊天气", res));
  EXPECT_FALSE(internal::shouldAskDispatch(r_, "清空对话", res));

  // Each variant copies the plain reception reply and changes one field, so a refusal can be
  // traced to that field.
  internal::HandoffResult offTopic = res;
  offTopic.Say = std::string(internal::kOffTopicAnswer);
  EXPECT_FALSE(internal::shouldAskDispatch(r_, "把首页标题改成欢迎", offTopic));
  internal::HandoffResult child = res;
  child.Agent = "本地执行";
  EXPECT_FALSE(internal::shouldAskDispatch(r_, "把首页标题改成欢迎", child));
  internal::HandoffResult asks = res;
  asks.Questions = {"哪页？"};
  EXPECT_FALSE(internal::shouldAskDispatch(r_, "把首页标题改成欢迎", asks));
  // A reception that called a window tool did not only talk.
  guard::Call c;
  c.Agent = "接待";
  c.Name = "settheme";
  // The recorded call stays on the guard, so this case has to come last.
  r_.guard.Calls.push_back(c);
  EXPECT_FALSE(internal::shouldAskDispatch(r_, "把首页标题改成欢迎", res));
}

}  // namespace
}  // namespace tevako::kernel::run
