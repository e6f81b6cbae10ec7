/*
 * Runs ChatModel::Generate against a scripted completer and checks what is sent, returned, traced
 * and counted in the Guard. An open circuit or a spent budget ends a call before anything is sent.
 * Otherwise tools and system text are settled, a long history is summarised or cut, and the reply
 * is checked for echoes and broken calls, which are asked for again. Overflow errors lead to a
 * summary, then a cut without tools; other failures become a child's reply or stop the turn. The
 * last test sends the same path over HTTP to a local fake server.
 */
#include "kernel/guard/model.h"

#include <deque>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "history.h"
#include "kernel/llm/agent_adapter.h"
#include "kernel/llm/trace.h"
#include "kernel/llm/window.h"
#include "support/fake_server.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::guard {
namespace {

using namespace testing;  // the history builders
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Expected as the last user message of a final round. The test compares it whole, so any change of
// wording in the model has to be repeated here.
constexpr std::string_view kFinalRound =
    "这是本次最后一轮，不能再调用任何函数。请只根据已有结果整理给上一级的回复：做完了什么、没做完什么、下一步建议。";
// Expected after the echoed reply when the reception agent is asked again.
constexpr std::string_view kEchoNudge =
    "你只复述了用户输入，没有调用函数。现在必须调用角色表里的函数处理用户输入。只改一个文件就调用 local。不要再输出用户输入原文。";

llm::Completion reply(std::string text, std::vector<llm::ToolCall> calls = {}) {
  return llm::Completion{std::move(text), std::move(calls), ""};
}

// A fake completer: answers each request with the next queued outcome (the
// last one repeats) and remembers what was sent.
struct FakeCompleter {
  // Holds copies, so a recorded request stays as it was sent. A reference into `sent` is good
  // until the next request, which may reallocate the vector.
  struct Sent {
    std::vector<Message> list;
    std::vector<llm::ToolSpec> specs;
    bool noTools = false;
  };
  // Must not become empty, since each request reads the front. The default reply serves tests that
  // don't care about the answer, and a test that assigns outcomes has to give at least one.
  std::deque<core::Result<llm::Completion>> outcomes{reply("好的")};
  std::vector<Sent> sent;

  // The returned function captures `this`, so the fake must stay in place and outlive the models
  // that use it. It ignores the context, which lets a test cancel a call and still choose the
  // error. The stream callback fires once per request, even when the outcome is an error.
  Completer fn() {
    return [this](const core::Context&, const llm::Remote& r, const std::vector<Message>& list,
                  const std::vector<llm::ToolSpec>& specs, bool noTools) -> core::Result<llm::Completion> {
      sent.push_back({list, specs, noTools});
      if (r.Stream) r.Stream("流");
      core::Result<llm::Completion> out = outcomes.front();
      if (outcomes.size() > 1) outcomes.pop_front();
      return out;
    };
  }
};

// The kind ErrContextOverflow is what selects the summarise-and-cut recovery; the sizes in the
// text are arbitrary.
core::Error overflow() { return core::Error(llm::ErrContextOverflow, "上下文超过窗口：约 9 token，窗口 8"); }

class ModelTest : public ::testing::Test {
 protected:
  // Traces and transcripts land in the temporary directory, and the work id shows up in the
  // transcript path, as in 工件/chat/w-1/turn/对话.md.
  ModelTest() {
    g_.Dir = site_.path().string();
    g_.WorkID = "w-1";
    g_.RunID = "run-1";
  }

  // Only 接待 gets Fatal, so its failures end the turn while other agents turn theirs into replies.
  // The default window is wide enough that short histories go out without compaction. Each model
  // points at the shared guard, so call and failure counts carry over between models within one
  // test.
  ChatModel make(std::string agent = "本地执行", int window = 65536) {
    ChatModel m;
    m.Remote.MaxContext = window;
    m.Guard = &g_;
    m.Agent = agent;
    m.Fatal = agent == "接待";
    m.Complete = fake_.fn();
    return m;
  }
  core::Result<Message> generate(ChatModel& m, const std::vector<Message>& messages, agentfw::CallOptions opts = {},
                                 core::Context ctx = core::Context::background()) {
    return m.Generate(ctx, messages, opts);
  }
  // An unreadable trace comes back as an empty list, so the expectation in the test fails and not
  // this helper.
  std::vector<llm::ModelTrace> traces() const {
    auto t = llm::ReadTrace(g_.Dir);
    return t.ok() ? *t : std::vector<llm::ModelTrace>{};
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& t : traces()) out.push_back(t.Title);
    return out;
  }
  int countTitle(std::string_view title) const {
    int n = 0;
    for (const auto& t : traces()) n += t.Title == title;
    return n;
  }

  // Declared first, so the directory is removed after the guard and the fake are gone.
  tevako::testing::TempDir site_;
  Guard g_;
  FakeCompleter fake_;
};

TEST_F(ModelTest, AnOpenCircuitAnswersWithTheFailedResult) {
  ChatModel m = make();
  g_.TripCircuitFor("本地执行");
  auto r = generate(m, {User("x")});
  ASSERT_THAT(r, IsOk());
  // The refusal is a successful reply, not an error, so the agent above can read it and go on.
  // Nothing is sent and no call is counted.
  EXPECT_EQ(r->content, g_.CircuitFail("没有进展已熔断，已交回上一层。"));
  EXPECT_EQ(g_.ModelCalls, 0);
  EXPECT_THAT(fake_.sent, IsEmpty());
}

TEST_F(ModelTest, TheBudgetStopsTheTurn) {
  ChatModel m = make();
  // With no open items the limit is 16, so this call is refused. Begin by itself records no stop;
  // Generate does, even for an agent that isn't Fatal.
  g_.ModelCalls = 16;
  auto r = generate(m, {User("x")});
  EXPECT_THAT(r, ErrorIs(ErrCallLimit));
  ASSERT_TRUE(g_.Stopped());
  EXPECT_THAT(*g_.Stopped(), ErrorIs(ErrCallLimit));
  EXPECT_THAT(fake_.sent, IsEmpty());
}

TEST_F(ModelTest, ToolsNarrowingAndExtraSystemText) {
  ChatModel base = make();
  auto bound = base.WithTools({{"readfile", "读", {}}, {"writefile", "写", {}}});
  ASSERT_THAT(bound, IsOk());
  // WithTools returns a separate model through the base interface, so the cast is needed to set
  // the hooks on that copy. `bound` owns it and has to outlive the reference.
  auto& m = static_cast<ChatModel&>(**bound);
  std::vector<Message> seen;
  m.Narrow = [&](const std::vector<Message>& msgs, const std::vector<agentfw::ToolInfo>& tools) {
    seen = msgs;
    return std::vector<agentfw::ToolInfo>{tools.front()};
  };
  m.System = [](const std::vector<Message>&) { return "  可参考经验（1）  "; };
  const std::vector<Message> caller = {Sys("规则\n\n"), User("改首页")};
  ASSERT_THAT(generate(m, caller), IsOk());
  // Narrow receives the caller's messages as given, before the extra system text is merged in.
  EXPECT_EQ(seen, caller);
  // The extra text is trimmed and ends up one blank line below the existing system text. Both
  // arrive as one system message, so the list keeps its length.
  EXPECT_THAT(fake_.sent[0].list, ElementsAre(Sys("规则\n\n可参考经验（1）"), User("改首页")));
  EXPECT_THAT(fake_.sent[0].specs, ElementsAre(llm::ToolSpec{"readfile", "读", {}}));
  EXPECT_FALSE(fake_.sent[0].noTools);
  EXPECT_EQ(caller, (std::vector<Message>{Sys("规则\n\n"), User("改首页")})) << "the caller's list is untouched";

  // Options replace the bound tools; no system message: one goes first.
  m.Narrow = nullptr;
  agentfw::CallOptions opts;
  opts.tools = {{"listnews", "列", {}}};
  ASSERT_THAT(generate(m, {User("改首页")}, opts), IsOk());
  EXPECT_THAT(fake_.sent[1].list, ElementsAre(Sys("可参考经验（1）"), User("改首页")));
  EXPECT_THAT(fake_.sent[1].specs, ElementsAre(llm::ToolSpec{"listnews", "列", {}}));

  // Text that is blank after trimming adds no system message at all.
  m.System = [](const std::vector<Message>&) { return " \n"; };
  ASSERT_THAT(generate(m, {User("改首页")}), IsOk());
  EXPECT_THAT(fake_.sent[2].list, ElementsAre(User("改首页")));
}

// Rounds are counted from the assistant messages already in the history. With six the call still
// has tools; with seven it is the eighth round and goes out as the final one, so the agent has to
// report and can't start work it couldn't finish.
TEST_F(ModelTest, TheFinalRoundGoesWithoutTools) {
  auto rounds = [](int n) {
    std::vector<Message> h = {User("任务")};
    for (int i = 0; i < n; ++i) h.push_back(Say("第" + std::to_string(i) + "轮"));
    return h;
  };
  ChatModel m = make();
  ASSERT_THAT(generate(m, rounds(6)), IsOk());
  EXPECT_FALSE(fake_.sent.back().noTools);
  EXPECT_EQ(fake_.sent.back().list.size(), 7u);

  ASSERT_THAT(generate(m, rounds(7)), IsOk());
  EXPECT_TRUE(fake_.sent.back().noTools);
  EXPECT_EQ(fake_.sent.back().list.back(), User(std::string(kFinalRound)));

  // Forbidding tools and reaching the final round both send noTools, but only the final round adds
  // the closing instruction.
  agentfw::CallOptions forbidden;
  forbidden.toolChoice = agentfw::ToolChoice::kForbidden;
  ASSERT_THAT(generate(m, rounds(1), forbidden), IsOk());
  EXPECT_TRUE(fake_.sent.back().noTools);
  EXPECT_EQ(fake_.sent.back().list.size(), 2u) << "no final-round message";

  ChatModel local = make();
  // A loopback address marks the model as local, and its limit is 24. So 22 earlier rounds keep
  // the tools and 23 lose them.
  local.Remote.BaseURL = "http://127.0.0.1:8000/v1";
  EXPECT_EQ(local.iterationLimit(), 24);
  ASSERT_THAT(generate(local, rounds(22)), IsOk());
  EXPECT_FALSE(fake_.sent.back().noTools);
  ASSERT_THAT(generate(local, rounds(23)), IsOk());
  EXPECT_TRUE(fake_.sent.back().noTools);
}

TEST_F(ModelTest, CompactsAtSixtyPercentOfTheRoleBudget) {
  int rolled = 0;
  g_.OnOverflow = [&] { ++rolled; };
  ChatModel m = make("本地执行", 5768);  // role budget 5000: compaction from 3000 tokens
  // 2997 characters cost 2999 tokens with the message's own two, one below the threshold. One
  // character more makes 3000, and the summary is written.
  ASSERT_THAT(generate(m, {User(Han(2997))}), IsOk());
  EXPECT_THAT(fake_.sent.back().list, ElementsAre(User(Han(2997))));

  ASSERT_THAT(generate(m, {User(Han(2998))}), IsOk());
  const auto& list = fake_.sent.back().list;
  ASSERT_THAT(list, SizeIs(2));
  // The task stays word for word and the summary follows it, so compaction can add a message when
  // there is nothing older to fold.
  EXPECT_EQ(list[0], User(Han(2998)));
  EXPECT_THAT(list[1].content, StartsWith("----上下文摘要（第 1 次）----\n目标：见上面的任务原文（未压缩）"));
  EXPECT_THAT(list[1].content, HasSubstr("对话记录：工件/chat/w-1/turn/对话.md"));
  EXPECT_TRUE(site_.exists("工件/chat/w-1/turn/对话.md"));
  bool traced = false;
  for (const auto& t : traces()) {
    if (t.Title == "上下文摘要 本地执行") {
      traced = true;
      EXPECT_EQ(t.Body, "第1次 对话记录=工件/chat/w-1/turn/对话.md");
    }
  }
  EXPECT_TRUE(traced);
  EXPECT_EQ(rolled, 0) << "only the reception agent hands off";
}

TEST_F(ModelTest, LaterCallsReuseTheSummaryUntilTheTaskChanges) {
  ChatModel m = make("本地执行", 5768);
  std::vector<Message> h = {User("任务"),
                            Calls("c1", "readfile", {{"path", "a.md"}}), Result("c1", "readfile", Han(3000)),
                            Calls("c2", "readfile", {{"path", "b.md"}}), Result("c2", "readfile", "b"),
                            Calls("c3", "readfile", {{"path", "c.md"}}), Result("c3", "readfile", "c")};
  ASSERT_THAT(generate(m, h), IsOk());
  // The task, the summary and the last two call rounds make six messages. The first round, whose
  // 3000-character result crossed the threshold, is folded into the summary.
  ASSERT_THAT(fake_.sent[0].list, SizeIs(6));
  Message summary = fake_.sent[0].list[1];

  h.push_back(Calls("c4", "readfile", {{"path", "d.md"}}));
  h.push_back(Result("c4", "readfile", "d"));
  auto copy = m.WithTools({});  // the copy keeps the stored summary
  ASSERT_THAT(copy, IsOk());
  ASSERT_THAT((*copy)->Generate(core::Context::background(), h, {}), IsOk());
  // The new round is appended behind the stored summary. Without reuse, the full history would
  // cross the threshold again and a second summary would be written, which the title count of 1
  // rules out.
  EXPECT_THAT(fake_.sent[1].list, ElementsAre(h[0], summary, h[3], h[4], h[5], h[6], h[7], h[8]));
  EXPECT_EQ(countTitle("上下文摘要 本地执行"), 1);

  // Two messages repeat the old history and just the first user text differs, so the task text
  // alone decides whether the stored summary still applies.
  std::vector<Message> other = {User("别的任务"), h[3], h[4]};
  ASSERT_THAT(generate(m, other), IsOk());
  EXPECT_EQ(fake_.sent[2].list, other) << "a new task drops the stored summary";
}

TEST_F(ModelTest, EmergencyFitBeforeTheCall) {
  int refreshed = 0, rolled = 0;
  g_.Refresh = [&] { ++refreshed; };
  g_.OnOverflow = [&] { ++rolled; };
  g_.Scene = "当前项 t1：改标题";
  // 4000 − 768 leaves 3232 tokens. The 20000-character system text stays over that even when
  // clipped to 8192, so neither the clip nor a summary suffices and the emergency cut has to run.
  ChatModel m = make("接待", 4000);
  auto bound = m.WithTools({{"readfile", "读", {}}});
  ChatModel& r = static_cast<ChatModel&>(**bound);
  std::vector<Message> h = {Sys(Han(20000)), User("任务"), Say("想")};
  ASSERT_THAT(generate(r, h), IsOk());
  const auto& sent = fake_.sent.back();
  // The bound tool is withheld because the closing message asks for an answer without calls.
  EXPECT_TRUE(sent.noTools);
  EXPECT_THAT(sent.specs, IsEmpty());
  ASSERT_GE(sent.list.size(), 3u);
  EXPECT_EQ(sent.list.front().content, Han(1200) + "…");
  EXPECT_EQ(sent.list[sent.list.size() - 2],
            User("本段材料过长，已丢掉更早的对话。请直接根据剩下的内容回答用户，不要调工具，不要让用户新开对话。"));
  // The scene goes after the closing request, so the current item is still known once older
  // messages are gone.
  EXPECT_EQ(sent.list.back(), User("当前项 t1：改标题"));
  EXPECT_EQ(refreshed, 2) << "the summary and the emergency each refresh the scene";
  EXPECT_EQ(rolled, 1);
  std::vector<std::string> t = titles();
  EXPECT_THAT(t, Contains("上下文已按窗口裁剪 接待"));
  EXPECT_THAT(t, Contains("上下文紧急压缩 接待"));
  for (const auto& e : traces()) {
    // The trace names the full window of 4000, not the role budget of 3232.
    if (e.Title == "上下文已按窗口裁剪 接待") EXPECT_EQ(e.Body, "窗口 4000");
  }

  ASSERT_THAT(generate(r, h), IsOk());
  EXPECT_EQ(rolled, 1) << "the handoff runs once per turn";
  // Reset rearms the handoff for the next turn. The hook itself survives, so `rolled` can go up
  // again.
  g_.Reset();
  ASSERT_THAT(generate(r, h), IsOk());
  EXPECT_EQ(rolled, 2);
}

TEST_F(ModelTest, ServerOverflowIsSummarisedThenCut) {
  ChatModel m = make();
  auto bound = m.WithTools({{"readfile", "读", {}}});
  ChatModel& r = static_cast<ChatModel&>(**bound);
  std::vector<Message> h = {User("任务"), Say("一"), Say("二")};
  // The server can refuse a prompt that the local estimate accepted. The first recovery summarises
  // and asks again with the tools still allowed.
  fake_.outcomes = {overflow(), reply("好了")};
  auto ok = generate(r, h);
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(ok->content, "好了");
  ASSERT_THAT(fake_.sent, SizeIs(2));
  EXPECT_THAT(fake_.sent[1].list[1].content, StartsWith("----上下文摘要（第 1 次）----"));
  EXPECT_FALSE(fake_.sent[1].noTools);
  bool reasoned = false;
  for (const auto& e : traces()) {
    if (e.Title == "上下文摘要 本地执行") reasoned = e.Body.starts_with("服务端报超窗口，改摘要后续跑 第1次 对话记录=");
  }
  EXPECT_TRUE(reasoned);

  fake_.sent.clear();
  // When the summarised request overflows too, the third one is cut and sent without tools. That
  // makes three requests at most for one call.
  fake_.outcomes = {overflow(), overflow(), reply("收尾")};
  ASSERT_THAT(generate(r, h), IsOk());
  ASSERT_THAT(fake_.sent, SizeIs(3));
  EXPECT_TRUE(fake_.sent[2].noTools);
  EXPECT_THAT(fake_.sent[2].specs, IsEmpty());
  EXPECT_THAT(fake_.sent[2].list.back().content, StartsWith("本段材料过长，已丢掉更早的工具往返。"));

  fake_.sent.clear();
  // The last outcome repeats, so all three attempts overflow. The child then returns a fixed JSON
  // report that asks the level above to dispatch the item again, and its earlier failure is
  // cleared so that the new attempt isn't refused.
  fake_.outcomes = {overflow()};
  g_.NoteFail("本地执行");
  auto child = generate(r, h);
  ASSERT_THAT(child, IsOk());
  EXPECT_THAT(fake_.sent, SizeIs(3));
  EXPECT_EQ(child->content,
            R"({"status":"failed","reason":"context_overflow","say":"本段对话过长，已交回。已落盘的改动不要重做。请按清单当前项立刻再派执行者接着做，不要问用户、不要新开对话。","questions":[],"next":"按当前项再派"})");
  EXPECT_EQ(g_.Fails("本地执行"), 0);

  ChatModel reception = make("接待");
  auto user = generate(reception, h);
  ASSERT_THAT(user, IsOk());
  // The reception agent speaks to the user, so it gives a plain sentence where a child gives JSON.
  EXPECT_EQ(user->content, "对话材料过长，已压缩并划断旧上下文。请接着刚才的任务继续说，不必新开对话。");
}

TEST_F(ModelTest, AnOverflowAfterASummaryGoesStraightToTheCut) {
  ChatModel m = make("本地执行", 5768);
  fake_.outcomes = {overflow(), reply("收尾")};
  // 3000 characters cost 3002 tokens, so the summary is written before the first request. Another
  // one would gain nothing, and the overflow leads directly to the cut: two requests, not three.
  ASSERT_THAT(generate(m, {User(Han(3000))}), IsOk());
  ASSERT_THAT(fake_.sent, SizeIs(2));
  EXPECT_TRUE(fake_.sent[1].noTools);
  EXPECT_EQ(countTitle("上下文摘要 本地执行"), 1);
}

TEST_F(ModelTest, FailuresBecomeRepliesForChildrenAndStopTheTurnOtherwise) {
  ChatModel m = make();
  fake_.outcomes = {core::Error("网络断了")};
  auto r = generate(m, {User("x")});
  ASSERT_THAT(r, IsOk());
  // A child's failure comes back as text in a successful reply, so the turn goes on. The count
  // still rises, and after two failures in a row the third call is refused.
  EXPECT_EQ(r->content, "失败：网络断了");
  EXPECT_EQ(g_.Fails("本地执行"), 1);
  fake_.outcomes = {reply("好")};
  ASSERT_THAT(generate(m, {User("x")}), IsOk());
  EXPECT_EQ(g_.Fails("本地执行"), 0) << "a success clears the count";
  fake_.outcomes = {core::Error("网络断了")};
  (void)generate(m, {User("x")});
  (void)generate(m, {User("x")});
  EXPECT_THAT(generate(m, {User("x")}), ErrorIs(ErrSubTaskStop));
  EXPECT_THAT(titles(), Contains("模型失败 本地执行"));

  // The first stop error wins, so a separate guard keeps earlier outcomes from hiding this one.
  Guard fresh;
  ChatModel reception = make("接待");
  reception.Guard = &fresh;
  auto stopped = generate(reception, {User("x")});
  EXPECT_THAT(stopped, HasMessage("网络断了"));
  EXPECT_THAT(fresh.Reason(core::Context::background(), core::Error("run")), HasMessage("网络断了"));

  // These two kinds stop the turn even for a child, because no other attempt by an agent could
  // help. The login error is wrapped to show that its kind is found beneath the added text.
  for (const core::Error& e : {core::Error(ErrNeedLogin).wrap("读新闻："), core::Error(core::kCanceled)}) {
    Guard g;
    ChatModel child = make();
    child.Guard = &g;
    fake_.outcomes = {e};
    EXPECT_THAT(generate(child, {User("x")}), HasMessage(e.message()));
    EXPECT_TRUE(g.Stopped());
  }
  Guard g;
  ChatModel child = make();
  child.Guard = &g;
  fake_.outcomes = {core::Error("网络断了")};
  core::Context cancelled = core::Context::background().withCancel();
  cancelled.cancel();
  // With a cancelled context any error counts as a stop for the child, yet the caller still gets
  // the error of the call and not a cancellation.
  EXPECT_THAT(generate(child, {User("x")}, {}, cancelled), HasMessage("网络断了"));
  EXPECT_TRUE(g.Stopped());

  ChatModel bare = make();
  // A null guard is accepted. There is nowhere to count the failure, so the error is returned as
  // it is, even for a child.
  bare.Guard = nullptr;
  EXPECT_THAT(generate(bare, {User("x")}), HasMessage("网络断了"));
}

TEST_F(ModelTest, TheReceptionIsSentBackWhenItOnlyEchoes) {
  ChatModel m = make("接待");
  auto bound = m.WithTools({{"local", "本地", {}}});
  ChatModel& r = static_cast<ChatModel&>(**bound);
  // The reply is compared with the text under the 用户输入 heading, not with the whole message, so the
  // background above it doesn't hide an echo.
  std::vector<Message> h = {User("背景\n# 用户输入\n把首页标题改成新品发布吧")};
  fake_.outcomes = {reply("把首页标题改成新品发布吧")};
  auto out = generate(r, h);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(out->content, "把首页标题改成新品发布吧") << "a repeat on the retry is returned";
  // One retry is allowed. The fake repeats the echo, and the second copy is accepted instead of
  // looping; both requests count toward ModelCalls.
  ASSERT_THAT(fake_.sent, SizeIs(2));
  EXPECT_THAT(fake_.sent[1].list, ElementsAre(h[0], Say("把首页标题改成新品发布吧"), User(std::string(kEchoNudge))));
  EXPECT_FALSE(fake_.sent[1].noTools);
  EXPECT_EQ(g_.ModelCalls, 2);
  EXPECT_THAT(titles(), Contains("复述退回 接待"));

  // The retry must pass the budget; its refusal is returned, not recorded.
  fake_.sent.clear();
  // The first request takes the 16th and last call, so the retry is refused and just one request
  // reaches the fake.
  g_.ModelCalls = 15;
  EXPECT_THAT(generate(r, h), ErrorIs(ErrCallLimit));
  EXPECT_FALSE(g_.Stopped());
  EXPECT_THAT(fake_.sent, SizeIs(1));
}

TEST_F(ModelTest, BrokenCallsAreAskedForAgain) {
  ChatModel m = make();
  auto bound = m.WithTools({{"readfile", "读", {}}});
  ChatModel& r = static_cast<ChatModel&>(**bound);
  // The first reply ends in the middle of its JSON and its tag is never closed, so no call can be
  // read from it. The second is complete and becomes a real tool call, although the model wrote it
  // as plain text.
  fake_.outcomes = {reply(R"(我来读 <tool_call>{"name":"readfile","arguments":{"path":)"),
                    reply(R"(<tool_call>{"name":"readfile","arguments":{"path":"a.md"}}</tool_call>)")};
  auto out = generate(r, {User("读 a.md")});
  ASSERT_THAT(out, IsOk());
  ASSERT_THAT(fake_.sent, SizeIs(2));
  EXPECT_EQ(fake_.sent[1].list.back().content,
            "刚才的函数调用格式坏了，没有执行。请缩短这一次的正文，或改用 replacetext / replacenode 只改要动的那一段。"
            "不要把没闭合的工具调用再写一遍。");
  ASSERT_THAT(out->toolCalls, SizeIs(1));
  EXPECT_EQ(out->toolCalls[0].name, "readfile");
  EXPECT_EQ(out->toolCalls[0].arguments, R"({"path":"a.md"})");
  EXPECT_THAT(titles(), Contains("调用格式退回 本地执行"));
}

TEST_F(ModelTest, SuccessNamesCallsStreamsAndTraces) {
  std::string streamed;
  g_.OnDelta = [&](std::string_view t) { streamed += t; };
  ChatModel m = make("接待");
  m.System = [](const std::vector<Message>&) { return "扩展"; };
  // The first and third calls have a blank id and get call_N_i, where i is the place in the list:
  // call_3_0 and call_3_2. "x1" is kept. Results are matched to calls by id, so each call needs
  // one.
  fake_.outcomes = {reply("好的 password=hunter2",
                          {{"", "readfile", {{"path", "a"}}}, {"x1", "writefile", {{"path", "b"}}}, {" ", "ls", {}}})};
  std::vector<Message> h = {User("a"), Say("b")};
  auto out = generate(m, h);
  ASSERT_THAT(out, IsOk());
  // N counts the working list: the added system message and the two given.
  std::vector<llm::ToolCall> named = {{"call_3_0", "readfile", {{"path", "a"}}},
                                      {"x1", "writefile", {{"path", "b"}}},
                                      {"call_3_2", "ls", {}}};
  EXPECT_EQ(*out, llm::AssistantToSchema("好的 password=hunter2", named, ""));
  EXPECT_EQ(streamed, "流");
  EXPECT_EQ(g_.LastPromptTokens, llm::EstimateTokens(fake_.sent[0].list, {}));
  auto t = traces();
  ASSERT_THAT(t, SizeIs(2));
  EXPECT_EQ(t[0].Title, "发给模型 接待");
  EXPECT_EQ(t[0].Body, llm::joinTranscript(fake_.sent[0].list, "\n\n"));
  EXPECT_EQ(t[1].Title, "模型返回 接待");
  EXPECT_THAT(t[1].Body, StartsWith("好的 password"));
  EXPECT_THAT(t[1].Body, HasSubstr("\n调用 readfile "));
  // Masking applies to the trace alone; the reply above keeps its text unchanged.
  EXPECT_EQ(t[1].Body.find("hunter2"), std::string::npos);

  // Stream gives the same reply as Generate once its pieces are read to the end.
  auto stream = m.Stream(core::Context::background(), h, {});
  ASSERT_THAT(stream, IsOk());
  auto whole = agentfw::readWhole(**stream);
  ASSERT_THAT(whole, IsOk());
  EXPECT_EQ(whole->content, "好的 password=hunter2");
}

// The calls handed to the framework carry their arguments as read, beside
// the text written from them; calls written as text come out of the text.
TEST_F(ModelTest, CallsCarryTheArgumentsAsRead) {
  ChatModel m = make();
  auto bound = m.WithTools({{"writefile", "写", {}}});
  ChatModel& r = static_cast<ChatModel&>(**bound);
  fake_.outcomes = {reply(R"(写好 <tool_call>{"name":"readfile","arguments":{"path":"b.md","line":3}}</tool_call>)",
                          {{"c1", "writefile", {{"path", "a.html"}, {"content", "<p>\"x\" & y</p>"}}}})};
  auto out = generate(r, {User("写 a.html")});
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(out->content, "写好");
  ASSERT_THAT(out->toolCalls, SizeIs(2));
  EXPECT_EQ(out->toolCalls[0].arguments, R"({"content":"\u003cp\u003e\"x\" \u0026 y\u003c/p\u003e","path":"a.html"})");
  ASSERT_NE(out->toolCalls[0].parsedArguments, nullptr);
  EXPECT_EQ(*out->toolCalls[0].parsedArguments,
            (agentfw::Arguments{{"content", "<p>\"x\" & y</p>"}, {"path", "a.html"}}));
  EXPECT_EQ(out->toolCalls[1].id, "text_1");
  // Values read from a call written as text become strings, so the number 3 arrives as "3" in both
  // forms.
  EXPECT_EQ(out->toolCalls[1].arguments, R"({"line":"3","path":"b.md"})");
  ASSERT_NE(out->toolCalls[1].parsedArguments, nullptr);
  EXPECT_EQ(*out->toolCalls[1].parsedArguments, (agentfw::Arguments{{"line", "3"}, {"path", "b.md"}}));
}

TEST(CapLocalWindow, DropsFromTheFrontThenHalvesTheNewest) {
  const Message sys = Sys("规则");
  const Message huge = User(Han(300000));
  EXPECT_THAT(capLocalWindow({sys, User("小")}), ElementsAre(sys, User("小")));
  // Messages are dropped one at a time behind the system text until the rest fits. The old one
  // goes, then the huge one, and the newest stays.
  EXPECT_THAT(capLocalWindow({sys, User("旧"), huge, User("新")}), ElementsAre(sys, User("新")))
      << "the messages after the system one go first";
  std::vector<Message> cut = capLocalWindow({sys, huge});
  ASSERT_THAT(cut, SizeIs(1)) << "with two left, the system message goes";
  // One halving, from 300000 to 150000 characters, is enough to fit under the cap.
  EXPECT_EQ(cut[0].content, Han(150000) + "…");

  // Here the bulk sits in the arguments, which halving the content can't reduce. The calls are
  // removed, and the empty content becomes "…".
  Message calls = Calls("c", "readfile", {{"path", Han(300000)}});
  cut = capLocalWindow({calls});
  ASSERT_THAT(cut, SizeIs(1));
  EXPECT_THAT(cut[0].toolCalls, IsEmpty());
  EXPECT_EQ(cut[0].content, "…");
}

TEST(ModelIntegration, AStreamedToolCallThroughTheModelClient) {
  tevako::testing::FakeServer srv;
  // Wraps one delta the way a chat-completions stream does; the blank line at the end closes the
  // event.
  auto sse = [](const core::json::Json& delta) {
    return "data: " + core::json::Json{{"choices", {{{"delta", delta}}}}}.dump() + "\n\n";
  };
  // The arguments are split inside the key, as {"pa and th":…}, so neither piece parses alone. The
  // second piece has no id or name and is joined to the first by its index.
  std::vector<std::string> pieces = {
      sse({{"content", "我先"}}), sse({{"content", "读一下。"}}),
      sse({{"tool_calls", {{{"index", 0}, {"id", "c9"}, {"function", {{"name", "readfile"}, {"arguments", R"({"pa)"}}}}}}}),
      sse({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", R"(th":"网页/a.html"})"}}}}}}}),
      "data: [DONE]\n\n"};
  srv.on("POST", "/v1/chat/completions", [pieces](const httplib::Request&, httplib::Response& res) {
    // The provider runs after the handler has returned, so it holds its own copy of the pieces.
    res.set_chunked_content_provider("text/event-stream", [pieces](size_t, httplib::DataSink& sink) {
      for (const std::string& p : pieces) sink.write(p.data(), p.size());
      sink.done();
      return true;
    });
  });
  tevako::testing::TempDir site;
  Guard g;
  g.Dir = site.path().string();
  std::string streamed;
  g.OnDelta = [&](std::string_view t) { streamed += t; };
  ChatModel m;
  m.Remote.BaseURL = srv.baseUrl() + "/v1";
  m.Remote.Name = "Qwen3-32B";  // a local reasoning model: the endpoint streams
  m.Remote.Token = "sk-test";
  m.Guard = &g;
  m.Agent = "本地执行";
  auto bound = m.WithTools({{"readfile", "读文件", {{"path", "路径", agentfw::ParamType::kString, true}}}});
  ASSERT_THAT(bound, IsOk());
  auto out = (*bound)->Generate(core::Context::background(), {User("读首页")}, {});
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(out->content, "我先读一下。");
  ASSERT_THAT(out->toolCalls, SizeIs(1));
  EXPECT_EQ(out->toolCalls[0].id, "c9");
  EXPECT_EQ(out->toolCalls[0].name, "readfile");
  EXPECT_EQ(core::json::parse(out->toolCalls[0].arguments)->at("path"), "网页/a.html");
  // Only the content pieces reach OnDelta; fragments of the call's arguments must not show up in
  // the text a user watches.
  EXPECT_EQ(streamed, "我先读一下。");
  auto body = core::json::parse(srv.requests().at(0).body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->at("tool_choice"), "auto");
  EXPECT_EQ(body->at("tools").size(), 1u);
  EXPECT_EQ(g.ModelCalls, 1);
}

}  // namespace
}  // namespace tevako::kernel::guard
