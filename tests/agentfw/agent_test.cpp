// The chat-model agent loop and agents as tools, run through the runner.
#include "agentfw/chat_model_agent.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agentfw/agent_tool.h"
#include "agentfw/runner.h"
#include "fakes.h"
#include "support/matchers.h"

namespace tevako::agentfw {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;
using namespace tevako::agentfw::testing;

// Stands in for the system's circuit error, which its decorators recognise by
// identity after it came back through a child agent.
inline constexpr core::ErrorKind kTestCircuit{"重复查询已熔断"};

// Uses EXPECT because an ASSERT macro can only return from a void function, and this one hands
// back the runner by value.
Runner runnerOf(std::unique_ptr<ChatModelAgent> agent, bool streaming = false) {
  RunnerConfig rc;
  rc.agent = std::move(agent);
  rc.enableStreaming = streaming;
  auto r = Runner::New(std::move(rc));
  EXPECT_THAT(r, IsOk());
  return std::move(*r);
}

// Flattens events into "agent:role:content" lines so that a test can compare a whole run at once.
// Tool calls are not shown: a reply that holds only calls reads "root:assistant:" with nothing
// after the last colon. An event with several parts set gives one line for each, in the order
// output, error, interrupt.
std::vector<std::string> contents(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    if (e.output) out.push_back(e.agentName + ":" + std::string(roleName(e.output->role)) + ":" + e.output->content);
    if (e.error) out.push_back(e.agentName + ":error:" + e.error->message());
    if (e.action) out.push_back(e.agentName + ":interrupt");
  }
  return out;
}

TEST(ChatModelAgent, RunsTheCallsOfOneReplyInOrderOnTheCallingThread) {
  auto script = std::make_shared<Script>();
  script->reply(assistantMessage("先查三样", {call("c1", "a", R"({"x":"1"})"), call("c2", "b"), call("c3", "a")}));
  script->reply(assistantMessage("好了"));

  // Each tool checks that nothing else runs beside it, that it runs on the
  // test's thread, and that the previous call's result event was handled
  // before it started.
  const std::thread::id me = std::this_thread::get_id();
  // Raised on entry to a tool and lowered on exit, so a value above 1 on entry means that two
  // calls overlap. A plain int will do because every call is expected on the test's own thread.
  int active = 0;
  int eventsSeen = 0;
  std::vector<std::string> order;
  auto body = [&](std::string name) {
    // The name is captured by copy because it is a parameter of the outer lambda and is gone once
    // that returns; the counters and the order list are locals of the test and outlive the run.
    return [&, name](const ToolCallContext& tc, std::string_view args) -> core::Result<std::string> {
      EXPECT_EQ(++active, 1);
      EXPECT_EQ(std::this_thread::get_id(), me);
      // One event for the model's reply plus one for each finished call. Before c1 that is 0 + 1 =
      // 1, before c2 it is 1 + 1 = 2, and before c3 it is 2 + 1 = 3. A loop that ran all the calls
      // first and reported them afterwards would fail at c2.
      EXPECT_EQ(eventsSeen, static_cast<int>(order.size()) + 1) << "events before call " << tc.callId();
      order.push_back(tc.callId() + ":" + name + ":" + std::string(args));
      --active;
      return name + " 的结果";
    };
  };
  auto config = agentConfig("root", script);
  config.tools.push_back(funcTool("a", body("a")));
  config.tools.push_back(funcTool("b", body("b")));
  Runner runner = runnerOf(mustAgent(std::move(config)));

  std::vector<Event> events;
  // The handler runs between the steps of the agent loop, on this thread, which is what lets the
  // tools above read eventsSeen without a lock.
  runner.Query(core::Context::background(), "做事").Drain([&](const Event& e) {
    EXPECT_EQ(std::this_thread::get_id(), me);
    ++eventsSeen;
    events.push_back(e);
  });

  // c2 and c3 were scripted without arguments, and their tools receive an empty JSON object rather
  // than empty text.
  EXPECT_THAT(order, ElementsAre(R"(c1:a:{"x":"1"})", "c2:b:{}", "c3:a:{}"));
  EXPECT_THAT(contents(events), ElementsAre("root:assistant:先查三样", "root:tool:a 的结果", "root:tool:b 的结果",
                                            "root:tool:a 的结果", "root:assistant:好了"));
  // The tools are bound once for the run although the model is asked twice, and they are offered
  // in the order of the config.
  ASSERT_EQ(script->bound.size(), 1u);
  ASSERT_EQ(script->bound[0].size(), 2u);
  EXPECT_EQ(script->bound[0][0].name, "a");
  EXPECT_EQ(script->bound[0][1].name, "b");

  // The second model call sees the whole conversation, results tied to their calls.
  ASSERT_EQ(script->seen.size(), 2u);
  const std::vector<Message>& second = script->seen[1];
  // Six messages: the instruction, the user's text, the reply with its three calls, and one result
  // per call. Tools a, b and a again show why the results carry call ids: the name alone would not
  // tell c1 from c3.
  ASSERT_EQ(second.size(), 6u);
  EXPECT_EQ(second[0], systemMessage("root 的指令"));
  EXPECT_EQ(second[1], userMessage("做事"));
  EXPECT_EQ(second[2].toolCalls.size(), 3u);
  EXPECT_EQ(second[3], toolMessage("a 的结果", "c1", "a"));
  EXPECT_EQ(second[4], toolMessage("b 的结果", "c2", "b"));
  EXPECT_EQ(second[5], toolMessage("a 的结果", "c3", "a"));
}

TEST(ChatModelAgent, UnknownToolGetsTheHandlerTextAndTheRunGoesOn) {
  auto script = std::make_shared<Script>();
  script->reply(assistantMessage("", {call("c1", "nosuch", R"({"q":1})")}));
  script->reply(assistantMessage("换个办法"));
  auto config = agentConfig("root", script);
  // The handler writes into these by reference, so they are declared before the runner and outlive
  // it.
  std::string askedName, askedArgs;
  config.unknownToolHandler = [&](const core::Context&, std::string_view name,
                                  std::string_view args) -> core::Result<std::string> {
    askedName = name;
    askedArgs = args;
    return "没有这项功能：" + std::string(name);
  };
  Runner runner = runnerOf(mustAgent(std::move(config)));

  auto events = drainAll(runner.Query(core::Context::background(), "hi"));

  EXPECT_EQ(askedName, "nosuch");
  EXPECT_EQ(askedArgs, R"({"q":1})");
  // The handler's text appears as an ordinary tool result, not as an error event, which is why the
  // model gets its second turn.
  EXPECT_THAT(contents(events), ElementsAre("root:assistant:", "root:tool:没有这项功能：nosuch", "root:assistant:换个办法"));
  // The result is filed under the name the model asked for, even though no such tool exists, so
  // the conversation still pairs it with call c1.
  EXPECT_EQ(script->seen.at(1).back(), toolMessage("没有这项功能：nosuch", "c1", "nosuch"));
}

TEST(ChatModelAgent, UnknownToolWithoutHandlerEndsTheRunNamingIt) {
  auto script = std::make_shared<Script>();
  script->reply(assistantMessage("", {call("c1", "nosuch")}));
  // The same unknown call as in the test before, but with no unknownToolHandler set: the run now
  // has nothing to answer the model with and must end in an error.
  Runner runner = runnerOf(mustAgent(agentConfig("root", script)));

  auto events = drainAll(runner.Query(core::Context::background(), "hi"));

  // Checked with ASSERT because back() on an empty vector is undefined behaviour.
  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(events.back().error);
  EXPECT_THAT(*events.back().error, ErrorIs(kErrUnknownTool));
  EXPECT_THAT(*events.back().error, HasMessage(HasSubstr("\"nosuch\"")));
}

TEST(ChatModelAgent, ReturnDirectlyToolEndsTheRunWithItsResult) {
  auto childScript = std::make_shared<Script>();
  // Both calls sit in one reply, so the test covers two things: the rest of the reply is skipped
  // after guide, and the child's model gets no further turn. The child's script holds just this
  // one reply.
  childScript->reply(assistantMessage("", {call("k1", "guide"), call("k2", "later")}));
  auto guide = std::make_shared<Counter>();
  auto later = std::make_shared<Counter>();
  auto child = agentConfig("child", childScript);
  child.tools.push_back(countingTool("guide", guide));
  child.tools.push_back(countingTool("later", later));
  // Only guide ends the run; later is a normal tool that would have run had it come first.
  child.returnDirectly = {"guide"};
  auto childTool = NewAgentTool(mustAgent(std::move(child)));
  ASSERT_THAT(childTool, IsOk());

  auto rootScript = std::make_shared<Script>();
  // The root needs two replies, one to call the child and one for after the child's result,
  // because return-directly ends the child's run and not the run of its caller.
  rootScript->reply(assistantMessage("", {call("r1", "child", R"({"request":"带路"})")}));
  rootScript->reply(assistantMessage("转述完毕"));
  auto root = agentConfig("root", rootScript);
  root.tools.push_back(std::move(*childTool));
  Runner runner = runnerOf(mustAgent(std::move(root)));

  auto events = drainAll(runner.Query(core::Context::background(), "hi"));

  EXPECT_EQ(guide->calls, 1);
  EXPECT_EQ(later->calls, 0) << "calls after a return-directly tool do not run";
  EXPECT_EQ(childScript->seen.size(), 1u) << "the child's model is not asked again";
  // The child's last words are the return-directly result.
  EXPECT_EQ(rootScript->seen.at(1).back(), toolMessage("guide 结果 1", "r1", "child"));
  // The root's model still has the last word, since the child was an ordinary tool in the root's
  // own config.
  EXPECT_THAT(contents(events).back(), "root:assistant:转述完毕");
}

TEST(ChatModelAgent, ModelCallsPastTheLimitGiveAnErrorEvent) {
  auto script = std::make_shared<Script>();
  // Every reply asks for another tool call, so the conversation would not end by itself. Five
  // replies are scripted against a limit of 3, so it is the limit that stops the run and not an
  // exhausted script.
  for (int i = 0; i < 5; ++i) script->reply(assistantMessage("", {call("c" + std::to_string(i), "t")}));
  auto counter = std::make_shared<Counter>();
  auto config = agentConfig("root", script, /*maxIterations=*/3);
  config.tools.push_back(countingTool("t", counter));
  Runner runner = runnerOf(mustAgent(std::move(config)));

  auto events = drainAll(runner.Query(core::Context::background(), "hi"));

  // The limit counts model calls. The calls in the third reply are still carried out, giving 3
  // model calls and 3 tool runs; the error takes the place of a fourth model call.
  EXPECT_EQ(script->seen.size(), 3u);
  EXPECT_EQ(counter->calls, 3);
  ASSERT_TRUE(events.back().error);
  EXPECT_THAT(*events.back().error, ErrorIs(kErrMaxIterations));
  EXPECT_EQ(events.back().agentName, "root");
}

TEST(ChatModelAgent, ErrorsKeepTheirIdentityThroughAnAgentTool) {
  struct Row {
    const char* name;
    bool fromModel;  // else from a tool of the child
  };
  // Each row checks the same failure twice, first by calling the agent tool directly and then
  // through a root agent, since both paths must keep the error's kind.
  for (const Row& row : {Row{"tool error", false}, Row{"model error", true}}) {
    SCOPED_TRACE(row.name);
    auto childScript = std::make_shared<Script>();
    if (row.fromModel) {
      // The prefix changes the text and not the kind, so a comparison by text would miss this
      // error while ErrorIs still finds it.
      childScript->fail(wrap(core::Error(kTestCircuit), "模型: "));
    } else {
      childScript->reply(assistantMessage("", {call("k1", "probe")}));
    }
    auto child = agentConfig("child", childScript);
    // In the model error row the child fails before it can ask for a tool, so probe stays unused
    // there.
    child.tools.push_back(funcTool("probe", [](const ToolCallContext&, std::string_view) -> core::Result<std::string> {
      return wrap(core::Error(kTestCircuit), "probe: ");
    }));
    auto childTool = NewAgentTool(mustAgent(std::move(child)));
    ASSERT_THAT(childTool, IsOk());

    // Straight through the agent tool: the same kind, the same text.
    auto direct = (*childTool)->InvokableRun(ToolCallContext(core::Context::background()), R"({"request":"查"})");
    EXPECT_THAT(direct, ErrorIs(kTestCircuit));
    // The text is compared whole: neither the child's loop nor the agent tool may add a prefix of
    // its own. The direct call has used the child's scripted step, so another one is queued below
    // for the run through the root.
    EXPECT_THAT(direct, HasMessage(row.fromModel ? "模型: 重复查询已熔断" : "probe: 重复查询已熔断"));

    // Through a run: the root's error event carries it.
    if (row.fromModel) childScript->fail(wrap(core::Error(kTestCircuit), "模型: "));
    else childScript->reply(assistantMessage("", {call("k1", "probe")}));
    auto rootScript = std::make_shared<Script>();
    rootScript->reply(assistantMessage("", {call("r1", "child", R"({"request":"查"})")}));
    auto root = agentConfig("root", rootScript);
    root.tools.push_back(std::move(*childTool));
    Runner runner = runnerOf(mustAgent(std::move(root)));
    auto events = drainAll(runner.Query(core::Context::background(), "hi"));
    ASSERT_TRUE(events.back().error);
    // The kind has now crossed two agent loops, the child's and the root's, and the agent tool
    // between them.
    EXPECT_THAT(*events.back().error, ErrorIs(kTestCircuit));
  }
}

// A decorator like the system's result wrapper: it turns the circuit error of
// the wrapped child into a result, recognising it by identity.
class CircuitToResult : public InvokableTool {
 public:
  explicit CircuitToResult(std::unique_ptr<InvokableTool> inner) : inner_(std::move(inner)) {}
  // Passes on the inner tool's description unchanged, so the wrapped child is still offered, and
  // found, under its own name.
  core::Result<ToolInfo> Info(const core::Context& ctx) override { return inner_->Info(ctx); }
  core::Result<std::string> InvokableRun(const ToolCallContext& tc, std::string_view args) override {
    auto r = inner_->InvokableRun(tc, args);
    // Only this kind becomes a result. Successes and all other errors go through untouched, so an
    // unrelated failure is not hidden from the root.
    if (!r.ok() && r.error().is(kTestCircuit)) return "{\"status\":\"failed\"}";
    return r;
  }

 private:
  std::unique_ptr<InvokableTool> inner_;
};

TEST(ChatModelAgent, ADecoratorCanRecogniseAChildErrorAndGoOn) {
  auto childScript = std::make_shared<Script>();
  childScript->reply(assistantMessage("", {call("k1", "probe")}));
  auto child = agentConfig("child", childScript);
  child.tools.push_back(funcTool("probe", [](const ToolCallContext&, std::string_view) -> core::Result<std::string> {
    return core::Error(kTestCircuit);
  }));
  auto childTool = NewAgentTool(mustAgent(std::move(child)));
  ASSERT_THAT(childTool, IsOk());

  auto rootScript = std::make_shared<Script>();
  rootScript->reply(assistantMessage("", {call("r1", "child", R"({"request":"查"})")}));
  // This second reply is reached only if the wrapper turned the error into a result; an error from
  // the tool would have ended the run before it.
  rootScript->reply(assistantMessage("子任务失败，已交回"));
  auto root = agentConfig("root", rootScript);
  root.tools.push_back(std::make_unique<CircuitToResult>(std::move(*childTool)));
  Runner runner = runnerOf(mustAgent(std::move(root)));

  auto events = drainAll(runner.Query(core::Context::background(), "hi"));

  // The failure shows up as the tool's output, and no error event of the child or the root
  // appears.
  EXPECT_THAT(contents(events), ElementsAre("root:assistant:", "root:tool:{\"status\":\"failed\"}",
                                            "root:assistant:子任务失败，已交回"));
}

// Hands the wrapped tool other argument text than it was given.
class RewriteArgs : public InvokableTool {
 public:
  explicit RewriteArgs(std::unique_ptr<InvokableTool> inner) : inner_(std::move(inner)) {}
  core::Result<ToolInfo> Info(const core::Context& ctx) override { return inner_->Info(ctx); }
  // The text passed in is ignored, but the call context goes on as it came. The inner tool
  // therefore gets new text together with a context that still holds the arguments read from the
  // old text, which is the mismatch the test below needs.
  core::Result<std::string> InvokableRun(const ToolCallContext& tc, std::string_view) override {
    return inner_->InvokableRun(tc, R"({"x":"改过"})");
  }

 private:
  std::unique_ptr<InvokableTool> inner_;
};

// A call whose arguments a model client read reaches its tool with them, as
// long as the tool is handed the text they were read from; a child agent
// takes its request from them.
TEST(ChatModelAgent, ToolsTakeTheArgumentsTheModelClientRead) {
  // Builds a call that carries its argument text and the values already read from it, as a model
  // client would. The test supplies both by hand, so nothing is parsed here.
  auto parsedCall = [](std::string id, std::string name, std::string text, Arguments args) {
    ToolCall c = call(std::move(id), std::move(name), std::move(text));
    c.parsedArguments = std::make_shared<const Arguments>(std::move(args));
    return c;
  };
  auto childScript = std::make_shared<Script>();
  childScript->reply(assistantMessage("查到了"));
  auto childTool = NewAgentTool(mustAgent(agentConfig("child", childScript)));
  ASSERT_THAT(childTool, IsOk());

  auto script = std::make_shared<Script>();
  // Four cases in one reply: c1 has read arguments and unchanged text, c2 has read arguments but
  // its tool rewrites the text, c3 has text only, and c4 goes to a child agent that takes its
  // request from the arguments.
  script->reply(assistantMessage("", {parsedCall("c1", "a", R"({"x":"读过"})", {{"x", "读过"}}),
                                      parsedCall("c2", "b", R"({"x":"读过"})", {{"x", "读过"}}),
                                      call("c3", "a", R"({"x":"没读"})"),
                                      parsedCall("c4", "child", R"({"request":"查价"})", {{"request", "查价"}})}));
  script->reply(assistantMessage("好了"));
  std::vector<std::string> seen;
  auto record = [&](const ToolCallContext& tc, std::string_view args) -> core::Result<std::string> {
    // Gives null unless the context holds arguments that were read from exactly this text; the
    // record then shows "-" in place of the value.
    const Arguments* parsed = tc.parsedArguments(args);
    seen.push_back(tc.callId() + " " + std::string(args) + " " + (parsed ? parsed->at("x") : "-"));
    // The copy has the same content at another address, so the match must be made on the
    // characters and not on the pointer of the string_view.
    EXPECT_EQ(tc.parsedArguments(std::string(args)), parsed) << "the same text, other bytes";
    return "好";
  };
  auto config = agentConfig("root", script);
  config.tools.push_back(funcTool("a", record));
  // Info is passed through, so the model still calls this tool as b; only the text it receives
  // differs.
  config.tools.push_back(std::make_unique<RewriteArgs>(funcTool("b", record)));
  config.tools.push_back(std::move(*childTool));
  Runner runner = runnerOf(mustAgent(std::move(config)));

  auto events = drainAll(runner.Query(core::Context::background(), "做事"));

  // In c2 the text says one value and the arguments read earlier say another. Handing those over
  // would make the tool act on values that its own text contradicts, so it must get none.
  EXPECT_THAT(seen, ElementsAre(R"(c1 {"x":"读过"} 读过)", R"(c2 {"x":"改过"} -)", R"(c3 {"x":"没读"} -)"));
  ASSERT_EQ(childScript->seen.size(), 1u);
  // The child's user message is the bare value of "request", not the JSON object around it.
  EXPECT_EQ(childScript->seen[0].back().content, "查价");
  // A context made outside a run carries no call and so has no arguments to offer, even for a
  // valid empty object.
  EXPECT_EQ(ToolCallContext(core::Context::background()).parsedArguments("{}"), nullptr);
}

TEST(ChatModelAgent, ChildEventsReachTheRootStreamOnlyWhenTheSwitchIsOn) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "switch on" : "switch off");
    auto childScript = std::make_shared<Script>();
    childScript->reply(assistantMessage("", {call("k1", "read")}));
    childScript->reply(assistantMessage("子结果"));
    auto child = agentConfig("local", childScript);
    child.tools.push_back(countingTool("read", std::make_shared<Counter>()));
    auto childTool = NewAgentTool(mustAgent(std::move(child)));
    ASSERT_THAT(childTool, IsOk());

    auto rootScript = std::make_shared<Script>();
    rootScript->reply(assistantMessage("", {call("r1", "local", R"({"request":"读"})")}));
    rootScript->reply(assistantMessage("完成"));
    auto root = agentConfig("reception", rootScript);
    root.tools.push_back(std::move(*childTool));
    // The switch belongs to the calling agent's config; the child is set up the same way in both
    // passes.
    root.emitChildEvents = on;
    Runner runner = runnerOf(mustAgent(std::move(root)));

    auto events = drainAll(runner.Query(core::Context::background(), "hi"));

    // With the switch on, the child's three events lie between the root's reply and the root's
    // tool result, in the order they happened. With it off, only the root's own three remain, and
    // the child's answer still arrives as the tool result.
    if (on) {
      EXPECT_THAT(contents(events),
                  ElementsAre("reception:assistant:", "local:assistant:", "local:tool:read 结果 1",
                              "local:assistant:子结果", "reception:tool:子结果", "reception:assistant:完成"));
    } else {
      EXPECT_THAT(contents(events),
                  ElementsAre("reception:assistant:", "reception:tool:子结果", "reception:assistant:完成"));
    }
    // The child got its own conversation: its instruction and the request.
    EXPECT_THAT(childScript->seen.at(0), ElementsAre(systemMessage("local 的指令"), userMessage("读")));
  }
}

TEST(ChatModelAgent, StreamingRunsReadEachReplyWhole) {
  auto script = std::make_shared<Script>();
  script->reply(assistantMessage("先看一下", {call("c1", "t")}));
  script->reply(assistantMessage("看完了，一切正常"));
  auto config = agentConfig("root", script);
  config.tools.push_back(countingTool("t", std::make_shared<Counter>()));
  // Streaming is chosen on the runner and not in the agent's config, which is the same as for a
  // run without it.
  Runner runner = runnerOf(mustAgent(std::move(config)), /*streaming=*/true);

  auto events = drainAll(runner.Query(core::Context::background(), "hi"));

  // One streamed call for each reply and no fallback to the plain call. Each reply must still come
  // out as a single event with its full text.
  EXPECT_EQ(script->streamCalls, 2);
  EXPECT_EQ(script->generateCalls, 0);
  EXPECT_THAT(contents(events), ElementsAre("root:assistant:先看一下", "root:tool:t 结果 1", "root:assistant:看完了，一切正常"));
  // Checked separately because contents() leaves out tool calls, so losing them while the stream
  // is put together would not show in the list above.
  EXPECT_EQ(events[0].output->toolCalls.size(), 1u);
}

TEST(ChatModelAgent, ACancelledRunStopsBeforeTheModel) {
  auto script = std::make_shared<Script>();
  script->reply(assistantMessage("不该到这里"));
  Runner runner = runnerOf(mustAgent(agentConfig("root", script)));
  core::Context ctx = core::Context::background().withCancel();
  // Cancelled before the query starts, so the outcome does not depend on timing.
  ctx.cancel();

  auto events = drainAll(runner.Query(ctx, "hi"));

  // The error is the only event: the run reports the cancellation instead of ending silently, and
  // the scripted reply stays unused.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(*events[0].error, ErrorIs(core::kCanceled));
  EXPECT_TRUE(script->seen.empty());
}

TEST(ChatModelAgent, BuildRefusesConfigsItCannotRun) {
  struct Row {
    const char* name;
    // Breaks one thing in a config that is otherwise usable, so the message can only come from
    // that one fault.
    std::function<void(ChatModelAgentConfig&)> spoil;
    const char* message;
  };
  auto tool = [](std::string name) { return countingTool(std::move(name), std::make_shared<Counter>()); };
  // The messages count tools from 1: the null pointer is the first entry pushed, and it is
  // reported as tool 1.
  const Row rows[] = {
      {"no name", [](auto& c) { c.name.clear(); }, "has no name"},
      {"no model", [](auto& c) { c.model.reset(); }, "no chat model"},
      {"limit below 1", [](auto& c) { c.maxIterations = 0; }, "iteration limit 0 is below 1"},
      {"missing tool", [](auto& c) { c.tools.push_back(nullptr); }, "tool 1 is missing"},
      {"return-directly name not a tool",
       [&](auto& c) {
         // A real tool is added first, so the refusal is about the name missing from the list and
         // not about an empty list.
         c.tools.push_back(tool("t"));
         c.returnDirectly = {"guide"};
       },
       "\"guide\" is not one of its tools"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Built anew for each row, because spoil changes the config and the call below moves it away.
    auto config = agentConfig("a", std::make_shared<Script>());
    row.spoil(config);
    // Calls the factory directly rather than through mustAgent, since here the failure is the
    // expected result. Only part of the message is compared.
    EXPECT_THAT(NewChatModelAgent(core::Context::background(), std::move(config)),
                HasMessage(HasSubstr(row.message)));
  }
}

// Two MCP tools whose names differ only in characters that the generated
// name replaces end up with one name; the agent must still be built.
TEST(ChatModelAgent, ToolsSharingANameAreAllOfferedAndACallRunsTheFirst) {
  auto script = std::make_shared<Script>();
  script->reply(assistantMessage("", {call("c1", "mcp_s_x")}));
  script->reply(assistantMessage("好了"));
  auto first = std::make_shared<Counter>();
  auto second = std::make_shared<Counter>();
  auto config = agentConfig("exttool", script);
  // The two tools of the same name have separate counters, which is the only way to tell which of
  // them ran. A third tool stands between them, so the duplicates are not neighbours.
  config.tools.push_back(countingTool("mcp_s_x", first));
  config.tools.push_back(countingTool("other", std::make_shared<Counter>()));
  config.tools.push_back(countingTool("mcp_s_x", second));
  Runner runner = runnerOf(mustAgent(std::move(config)));

  auto events = drainAll(runner.Query(core::Context::background(), "hi"));

  ASSERT_EQ(script->bound.size(), 1u);
  std::vector<std::string> offered;
  for (const ToolInfo& info : script->bound[0]) offered.push_back(info.name);
  // Nothing is merged or renamed: the model is offered the duplicate name twice, in config order.
  EXPECT_THAT(offered, ElementsAre("mcp_s_x", "other", "mcp_s_x"));
  // A call is matched to the first tool of that name, so the order of config.tools decides which
  // one runs and the later one cannot be reached by name.
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(second->calls, 0);
  EXPECT_THAT(contents(events).back(), "exttool:assistant:好了");
}

TEST(AgentTool, DescribesTheAgentWithOneRequestParameter) {
  auto tool = NewAgentTool(mustAgent(agentConfig("local", std::make_shared<Script>())));
  ASSERT_THAT(tool, IsOk());
  auto info = (*tool)->Info(core::Context::background());
  ASSERT_THAT(info, IsOk());
  EXPECT_EQ(info->name, "local");
  EXPECT_EQ(info->desc, "local 的描述");
  // Whatever the agent does, its tool form takes a single text parameter, whose value becomes the
  // user message of the child's conversation.
  EXPECT_THAT(info->params, ElementsAre(ParameterInfo{"request", "", ParamType::kString, true}));

  // Text that is empty, JSON that is not an object, a request that is not a string, and an object
  // without the request key. All four give the same message, which names the agent, and the script
  // is empty because no model call is expected.
  for (const char* bad : {"", "[1]", R"({"request":3})", R"({"req":"x"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT((*tool)->InvokableRun(ToolCallContext(core::Context::background()), bad),
                HasMessage("agent local: the arguments must be a JSON object with a \"request\" text"));
  }
}

}  // namespace
}  // namespace tevako::agentfw
