// Interrupting a two-level tree from a tool, storing the checkpoint and
// resuming it on a rebuilt tree.
#include "agentfw/interrupt.h"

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
using ::testing::StartsWith;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;
using namespace tevako::agentfw::testing;
using core::json::Json;

// Kinds defined only for these tests, so matching them shows that the store's own error kept its
// kind on the way through the runner.
inline constexpr core::ErrorKind kDiskFull{"磁盘已满"};
inline constexpr core::ErrorKind kLocked{"database is locked"};

// reception → local (agent tool) → [read, askuser], with a note tool beside
// local. Every build makes fresh models and agents, as the kernel does on
// each turn; the counters and the store survive builds.
class InterruptTest : public ::testing::Test {
 protected:
  struct BuildOptions {
    bool withStore = true;
    // Applies to local alone; reception keeps the default of agentConfig.
    int childLimit = 8;
    bool childTool = true;  // false: the rebuilt root lacks the child agent
  };

  Runner build(BuildOptions o) {
    // Fresh scripts replace the old ones, so replies have to be queued after build, and seen then
    // covers only the calls made since that build. Copy anything needed from an earlier script
    // before building again.
    rootScript = std::make_shared<Script>();
    childScript = std::make_shared<Script>();
    auto child = agentConfig("local", childScript, o.childLimit);
    child.tools.push_back(countingTool("read", read));
    child.tools.push_back(askTool(asks));
    auto childTool = NewAgentTool(mustAgent(std::move(child)));
    EXPECT_THAT(childTool, IsOk());

    auto root = agentConfig("reception", rootScript);
    root.tools.push_back(countingTool("note", note));
    if (o.childTool) root.tools.push_back(std::move(*childTool));
    root.emitChildEvents = true;

    RunnerConfig rc;
    rc.agent = mustAgent(std::move(root));
    // The fixture keeps its own reference to the store, which is how a checkpoint written by one
    // runner reaches the next.
    if (o.withStore) rc.checkpointStore = store;
    auto r = Runner::New(std::move(rc));
    EXPECT_THAT(r, IsOk());
    return std::move(*r);
  }
  Runner build() { return build(BuildOptions{}); }

  // The first turn: reception calls note, then local; local reads, then asks.
  void scriptAsking() {
    // In both replies the suspending call comes second, so one finished result (r1 here, k1 in the
    // child) has to be saved beside the pending call at each level.
    rootScript->reply(assistantMessage("交给本地", {call("r1", "note"), call("r2", "local", R"({"request":"改首页"})")}));
    ToolCall ask = call("k2", "askuser", R"({"questions":"要选哪个？"})");
    // An extra field on the call that gets suspended, to check later that it survives the trip
    // through the stored JSON.
    ask.extra["extra_content"] = Json{{"sig", "abc"}};
    childScript->reply(assistantMessage("", {call("k1", "read"), ask}));
  }

  // Uses up one reply of each script and leaves the checkpoint under the id "turn" if the runner
  // has a working store.
  std::vector<Event> askFirst(Runner& runner) {
    scriptAsking();
    return drainAll(runner.Query(core::Context::background(), "改一下首页", RunOptions{"turn"}));
  }

  // The event must carry an action, so callers assert that first. Without a root cause the result
  // is an empty string.
  static std::string rootCauseId(const Event& e) {
    for (const InterruptContext& c : e.action->interrupts) {
      if (c.isRootCause) return c.id;
    }
    return "";
  }

  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::shared_ptr<Counter> note = std::make_shared<Counter>();
  std::shared_ptr<Counter> read = std::make_shared<Counter>();
  std::shared_ptr<AskLog> asks = std::make_shared<AskLog>();
  std::shared_ptr<Script> rootScript;
  std::shared_ptr<Script> childScript;
};

TEST_F(InterruptTest, AskingToolInterruptsTheTreeAndTheCheckpointIsStored) {
  Runner runner = build();
  auto events = askFirst(runner);

  ASSERT_FALSE(events.empty());
  const Event& last = events.back();
  ASSERT_TRUE(last.action) << "last event: " << (last.error ? last.error->message() : "not an interrupt");
  EXPECT_EQ(last.agentName, "reception");
  // The list runs from the outside in: first reception's suspended call r2, last the question
  // raised by askuser.
  ASSERT_EQ(last.action->interrupts.size(), 2u);
  EXPECT_EQ(last.action->interrupts[0], (InterruptContext{"r2", "local", false}));
  const InterruptContext& root = last.action->interrupts[1];
  EXPECT_TRUE(root.isRootCause);
  EXPECT_THAT(root.id, StartsWith("interrupt-"));
  EXPECT_EQ(root.info, "要选哪个？");

  EXPECT_THAT(store->setIds, ElementsAre("turn"));
  auto stored = Json::parse(store->data.at("turn"));
  EXPECT_EQ(stored["version"], 1);
  EXPECT_EQ(stored["root"]["agent"], "reception");
  // The stored form nests as the agents do: reception's pending call holds the child's state,
  // whose own pending call holds the interrupt. Its id must equal the reported one, or an answer
  // could not be matched to it.
  EXPECT_EQ(stored["root"]["pending"]["child"]["pending"]["interrupt"]["id"], root.id);
  EXPECT_EQ(note->calls, 1);
  EXPECT_EQ(read->calls, 1);
  EXPECT_EQ(asks->calls, 1);
  EXPECT_FALSE(asks->states[0]) << "a first call was not interrupted before";
}

TEST_F(InterruptTest, ResumeReentersTheSameChildAndDoesNotRepeatEarlierCalls) {
  Runner first = build();
  auto asked = askFirst(first);
  ASSERT_TRUE(asked.back().action);
  const std::string id = rootCauseId(asked.back());
  // Copied now because the next build replaces childScript.
  const std::vector<Message> childBefore = childScript->seen.at(0);
  const Message childReply = assistantMessage("", {call("k1", "read"), call("k2", "askuser", R"({"questions":"要选哪个？"})")});

  Runner again = build();
  // One reply per model is enough, since both interrupted replies come from the checkpoint. Asking
  // a model for its first reply again would use these up and break the counts below.
  childScript->reply(assistantMessage("首页已改为A"));
  rootScript->reply(assistantMessage("全部完成"));
  auto resumed = again.Resume(core::Context::background(), "turn", {{id, "选A"}}, RunOptions{"turn"});
  ASSERT_THAT(resumed, IsOk());
  std::vector<Event> events = drainAll(std::move(*resumed));

  // The asking tool knew it was the target and got the answer.
  ASSERT_EQ(asks->calls, 2);
  // The log spans both builds: index 0 is the first turn's call, index 1 the resumed one.
  ASSERT_TRUE(asks->states[1]);
  EXPECT_EQ(*asks->states[1], "要选哪个？");
  EXPECT_TRUE(asks->resumes[1].isResumeTarget);
  EXPECT_EQ(asks->resumes[1].data, "选A");
  // Earlier calls of both interrupted replies ran once.
  EXPECT_EQ(note->calls, 1);
  EXPECT_EQ(read->calls, 1);

  // The child carries on with its saved conversation, the call's extras kept.
  ASSERT_EQ(childScript->seen.size(), 1u);
  const std::vector<Message>& child = childScript->seen[0];
  // The five are the opening message, the request, the reply with two calls and the two tool
  // results.
  ASSERT_EQ(child.size(), 5u);
  EXPECT_EQ(child[0], childBefore[0]);
  EXPECT_EQ(child[1], userMessage("改首页"));
  EXPECT_EQ(child[2].toolCalls.at(1).extra.at("extra_content"), (Json{{"sig", "abc"}}));
  // The saved result from the first turn; had read run again, the text would end in 2.
  EXPECT_EQ(child[3], toolMessage("read 结果 1", "k1", "read"));
  EXPECT_EQ(child[4], toolMessage("用户回答：选A", "k2", "askuser"));
  // Then the root, with the child's last words as the result of its call.
  ASSERT_EQ(rootScript->seen.size(), 1u);
  const std::vector<Message>& root = rootScript->seen[0];
  ASSERT_EQ(root.size(), 5u);
  EXPECT_EQ(root[1], userMessage("改一下首页"));
  EXPECT_EQ(root[3], toolMessage("note 结果 1", "r1", "note"));
  EXPECT_EQ(root[4], toolMessage("首页已改为A", "r2", "local"));

  std::vector<std::string> seen;
  for (const Event& e : events) {
    // The streamed message is evaluated only when the expectation fails, so the error is
    // dereferenced only when there is one.
    EXPECT_FALSE(e.error) << e.error->message();
    EXPECT_FALSE(e.action);
    if (e.output) seen.push_back(e.agentName + ":" + e.output->content);
  }
  // The child's last words appear twice: once as local's own output, then as the result of
  // reception's call r2. Results of note and read from the first turn are not emitted again.
  EXPECT_THAT(seen, ElementsAre("local:用户回答：选A", "local:首页已改为A", "reception:首页已改为A", "reception:全部完成"));
  EXPECT_THAT(store->setIds, ElementsAre("turn")) << "a finished run writes no checkpoint";
}

TEST_F(InterruptTest, ResumeForAnotherInterruptAsksAgainUnderTheSameId) {
  Runner first = build();
  auto asked = askFirst(first);
  ASSERT_TRUE(asked.back().action);
  const std::string id = rootCauseId(asked.back());

  // No replies are queued for this build, so any model call would end in the script's error
  // instead of the interrupt expected below. The resume has to reach askuser from the checkpoint
  // alone.
  Runner second = build();
  auto resumed = second.Resume(core::Context::background(), "turn", {{"interrupt-other", "选B"}}, RunOptions{"turn"});
  ASSERT_THAT(resumed, IsOk());
  auto events = drainAll(std::move(*resumed));

  ASSERT_TRUE(events.back().action);
  // The id stays the same across the second suspension, so an answer addressed to the first event
  // remains usable.
  EXPECT_EQ(rootCauseId(events.back()), id);
  EXPECT_EQ(events.back().action->interrupts.back().info, "要选哪个？");
  EXPECT_FALSE(asks->resumes[1].isResumeTarget);
  // One write from the first turn, one from asking again.
  EXPECT_THAT(store->setIds, ElementsAre("turn", "turn"));

  // The rewritten checkpoint still answers to the original id.
  Runner third = build();
  childScript->reply(assistantMessage("好的"));
  rootScript->reply(assistantMessage("完成"));
  auto last = third.Resume(core::Context::background(), "turn", {{id, "选A"}});
  ASSERT_THAT(last, IsOk());
  auto done = drainAll(std::move(*last));
  EXPECT_EQ(done.back().output->content, "完成");
  // Third call of askuser overall: asked, asked again, answered.
  EXPECT_EQ(asks->resumes[2].data, "选A");
  EXPECT_EQ(note->calls, 1);
  EXPECT_EQ(read->calls, 1);
}

TEST_F(InterruptTest, ResumedRunKeepsCountingIterations) {
  // With a limit of 2, the first turn spends one iteration on the reply that calls read and
  // askuser. The resumed child gets one more, the reply with k3, and then hits the limit. If
  // counting restarted on resume, the child would make a second call after it, find no reply left,
  // and the error kind and the size of seen would both differ.
  Runner first = build(BuildOptions{.childLimit = 2});
  auto asked = askFirst(first);
  ASSERT_TRUE(asked.back().action);

  Runner again = build(BuildOptions{.childLimit = 2});
  childScript->reply(assistantMessage("", {call("k3", "read")}));  // the child's second model call
  auto resumed = again.Resume(core::Context::background(), "turn", {{rootCauseId(asked.back()), "选A"}});
  ASSERT_THAT(resumed, IsOk());
  auto events = drainAll(std::move(*resumed));

  ASSERT_TRUE(events.back().error);
  EXPECT_THAT(*events.back().error, ErrorIs(kErrMaxIterations));
  EXPECT_EQ(childScript->seen.size(), 1u);
}

TEST_F(InterruptTest, ResumeOfACheckpointThatIsNotThereFails) {
  struct Row {
    const char* name;
    bool withStore;
    std::optional<core::Error> getError;
    const core::ErrorKind* kind;
  };
  const Row rows[] = {
      {"nothing stored", true, std::nullopt, &kErrCheckpointNotFound},
      {"no store", false, std::nullopt, &kErrCheckpointNotFound},
      {"store cannot read", true, core::Error(kLocked), &kLocked},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // MemoryStore can be told to fail on Set only, so reads get their failure here; with err unset
    // this behaves like the base class.
    class FailingGet : public MemoryStore {
     public:
      std::optional<core::Error> err;
      core::Result<std::optional<std::string>> Get(const core::Context& ctx, std::string_view id) override {
        if (err) return *err;
        return MemoryStore::Get(ctx, id);
      }
    };
    auto failing = std::make_shared<FailingGet>();
    failing->err = row.getError;
    // Has to happen before build, which hands the fixture's store to the runner. The new store is
    // empty, which is all the "nothing stored" row needs.
    store = failing;
    Runner runner = build(BuildOptions{.withStore = row.withStore});
    auto resumed = runner.Resume(core::Context::background(), "turn", {{"x", "y"}});
    // The failure comes from Resume itself, not from an event. A store that cannot be read keeps
    // its own kind and is not reported as a missing checkpoint.
    EXPECT_THAT(resumed, ErrorIs(*row.kind));
    EXPECT_THAT(resumed, HasMessage(HasSubstr("turn")));
  }
}

TEST_F(InterruptTest, StoreLessRunnerIgnoresTheCheckpointOption) {
  Runner plain = build(BuildOptions{.withStore = false});
  rootScript->reply(assistantMessage("你好"));
  auto events = drainAll(plain.Query(core::Context::background(), "hi", RunOptions{"turn"}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].output->content, "你好");

  // An interrupt is still reported; there is just nowhere to keep it.
  Runner asking = build(BuildOptions{.withStore = false});
  auto asked = askFirst(asking);
  ASSERT_TRUE(asked.back().action);
  EXPECT_EQ(asked.back().action->interrupts.back().info, "要选哪个？");
  // The fixture's store was never given to these runners, so a recorded id would mean a write had
  // found another way to it.
  EXPECT_TRUE(store->setIds.empty());
}

TEST_F(InterruptTest, FailedCheckpointWriteIsTheRunsErrorNotAnInterrupt) {
  store->failSet = core::Error(kDiskFull);
  Runner runner = build();
  auto events = askFirst(runner);

  ASSERT_TRUE(events.back().error);
  // A caller shown the interrupt would try to answer it later with no checkpoint to resume from,
  // so the error takes its place.
  EXPECT_FALSE(events.back().action);
  EXPECT_THAT(*events.back().error, ErrorIs(kDiskFull));
  EXPECT_THAT(*events.back().error, HasMessage("saving checkpoint turn: 磁盘已满"));
}

TEST_F(InterruptTest, DamagedOrForeignCheckpointsAreRefused) {
  Runner first = build();
  ASSERT_TRUE(askFirst(first).back().action);
  // A checkpoint from a real run is the base, so that each edited row differs from a valid one in
  // a single respect.
  const Json good = Json::parse(store->data.at("turn"));

  struct Row {
    const char* name;
    std::function<std::string()> bytes;
  };
  // Both lambdas work on copies: each call starts from the untouched checkpoint, so edits do not
  // add up from row to row.
  auto edited = [&](std::function<void(Json&)> edit) {
    return [good, edit] {
      Json j = good;
      edit(j);
      return j.dump();
    };
  };
  // The edits contradict the first turn's data: reception's reply has two calls, so index 7 points
  // past them, and r2 being the second call requires one finished result, which the emptied done
  // list lacks.
  const Row rows[] = {
      {"not JSON", [] { return std::string("{\"version\":1,"); }},
       {"newer version", edited([](Json& j) { j["version"] = 2; })},
      {"no root", edited([](Json& j) { j.erase("root"); })},
      {"pending index past the calls", edited([](Json& j) { j["root"]["pending"]["index"] = 7; })},
      {"done results missing", edited([](Json& j) { j["root"]["pending"]["done"] = Json::array(); })},
      {"neither child nor interrupt", edited([](Json& j) { j["root"]["pending"].erase("child"); })},
      {"interrupt without id",
       edited([](Json& j) { j["root"]["pending"]["child"]["pending"]["interrupt"].erase("id"); })},
      {"message of unknown role", edited([](Json& j) { j["root"]["messages"][0]["role"] = "robot"; })},
      {"another root agent", edited([](Json& j) { j["root"]["agent"] = "plan"; })},
      // Levels nested far deeper than any agent tree; reading them must not
      // exhaust the stack.
      {"nested without end",
       [] {
         // Each copy leaves two objects open, the level and its pending, right where the child
         // belongs, so the next copy nests inside it. The "}}" appended once per level closes them
         // again, and the last brace closes the outermost object. The text is therefore
         // well-formed JSON, and it is the depth that has to be refused.
         const std::string level =
             R"({"agent":"reception","iterations":0,"messages":[{"role":"assistant","content":"",)"
             R"("tool_calls":[{"id":"r","name":"local"}]}],"pending":{"index":0,"done":[],"child":)";
         std::string s = R"({"version":1,"root":)";
         const int depth = 100000;
         for (int i = 0; i < depth; ++i) s += level;
         s += "null";
         for (int i = 0; i < depth; ++i) s += "}}";
         return s + "}";
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    store->data["turn"] = row.bytes();
    Runner runner = build();
    // Refused before any event stream exists, with one error kind for all rows.
    EXPECT_THAT(runner.Resume(core::Context::background(), "turn", {}), ErrorIs(kErrBadCheckpoint));
  }
}

TEST_F(InterruptTest, TreeRebuiltWithoutTheSuspendedToolFailsOnTheFirstEvent) {
  Runner first = build();
  auto asked = askFirst(first);
  ASSERT_TRUE(asked.back().action);

  Runner other = build(BuildOptions{.childTool = false});
  auto resumed = other.Resume(core::Context::background(), "turn", {{rootCauseId(asked.back()), "选A"}});
  // The checkpoint itself is sound and names the right root agent, so Resume accepts it. That
  // reception no longer has the tool shows only once the run starts, hence an error event and not
  // a failed result.
  ASSERT_THAT(resumed, IsOk());
  auto events = drainAll(std::move(*resumed));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(*events[0].error, ErrorIs(kErrBadCheckpoint));
  EXPECT_THAT(*events[0].error, HasMessage(HasSubstr("\"local\"")));
}

TEST(Interrupt, OutsideARunAToolIsNeverResumed) {
  // Built straight from a background context, with no runner involved: there is no saved state and
  // nothing to be the target of.
  ToolCallContext tc(core::Context::background());
  EXPECT_FALSE(GetInterruptState(tc));
  EXPECT_FALSE(GetResumeContext(tc).isResumeTarget);
  // Interrupting is an ordinary error value with its own kind, which is why tools can return it as
  // their result. Info and state need not match: here one is text, the other an object.
  core::Error err = Interrupt(tc, "问题", Json{{"k", 1}});
  EXPECT_THAT(err, ErrorIs(kErrInterrupt));
}

}  // namespace
}  // namespace tevako::agentfw
