// A runner whose agents talk to a scripted fake model: every agent gets an
// endpoint named after its display name (so each request shows who asked),
// and the runner's completer answers from a queue and remembers every
// request. The registry is initialised once; the turn is begun on a real
// site folder.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agentfw/runner.h"
#include "kernel/agent/init.h"
#include "kernel/agent/registry.h"
#include "kernel/run/internal/agents.h"
#include "runner_fixture.h"

namespace tevako::kernel::run {

// One request the fake model received.
struct Sent {
  std::string agent;  // the endpoint's model name: the asking agent's display name
  std::vector<agentfw::Message> messages;
  std::vector<std::string> tools;  // names of the tools offered
  std::string env;                 // what `peek` saw when the request came
};

inline llm::Completion say(std::string text) {
  llm::Completion c;
  c.Text = std::move(text);
  return c;
}
inline llm::Completion calls(std::string name, std::map<std::string, std::string> args, std::string id = "c1") {
  llm::Completion c;
  c.Calls = {llm::ToolCall{std::move(id), std::move(name), std::move(args)}};
  return c;
}

class TreeTest : public RunnerTest {
 protected:
  static void SetUpTestSuite() { agent::Init(); }

  void SetUp() override {
    RunnerTest::SetUp();
    Hooks h;
    h.PickChat = [](std::string_view agent) { return model("https://api.openai.com/v1", std::string(agent)); };
    r_.Bind(std::move(h));
    r_.complete = [this](const core::Context&, const llm::Remote& remote, const std::vector<agentfw::Message>& list,
                         const std::vector<llm::ToolSpec>& specs, bool) -> core::Result<llm::Completion> {
      Sent s{remote.Name, list, {}, peek ? peek() : ""};
      for (const llm::ToolSpec& t : specs) s.tools.push_back(t.Name);
      sent_.push_back(std::move(s));
      auto& queue = script_[remote.Name];
      if (queue.empty()) return say("好的，已经处理完。");
      core::Result<llm::Completion> next = queue.front();
      queue.pop_front();
      return next;
    };
    internal::beginTurn(r_, core::Context::background());
  }

  // Queues the next replies of one agent (by display name).
  void script(std::string agent, std::vector<core::Result<llm::Completion>> replies) {
    for (auto& r : replies) script_[agent].push_back(std::move(r));
  }

  // Runs `root` on `query` to its end; the events in order.
  std::vector<agentfw::Event> run(std::unique_ptr<agentfw::ChatModelAgent> root, std::string_view query) {
    std::vector<agentfw::Event> events;
    auto runner = agentfw::Runner::New({std::shared_ptr<agentfw::ChatModelAgent>(std::move(root)), false, nullptr});
    EXPECT_THAT(runner, tevako::testing::IsOk());
    if (!runner.ok()) return events;
    runner->Query(core::Context::background(), query).Drain([&](const agentfw::Event& e) { events.push_back(e); });
    return events;
  }

  // The requests of one agent, in order.
  std::vector<Sent> sentBy(std::string_view agent) const {
    std::vector<Sent> out;
    for (const Sent& s : sent_) {
      if (s.agent == agent) out.push_back(s);
    }
    return out;
  }

  // The spec of a registered agent (by display name).
  static agent::Spec spec(std::string_view name) {
    auto s = agent::Find(name);
    EXPECT_TRUE(s.has_value()) << name;
    return s.value_or(agent::Spec{});
  }

  std::unique_ptr<agentfw::ChatModelAgent> child(std::string_view name) {
    auto a = internal::buildChildAgent(r_, core::Context::background(), spec(name));
    EXPECT_THAT(a, tevako::testing::IsOk());
    return a.ok() ? std::move(*a) : nullptr;
  }

  // Saves a live list for the session's work id, the given items open.
  void liveList(std::vector<work::WorkItem> items) {
    r_.State.WorkID = "w-1";
    work::WorkList l;
    l.WorkID = "w-1";
    l.Items = std::move(items);
    ASSERT_THAT(work::SaveScoped(site_, l), tevako::testing::IsOk());
    r_.State.PendingWork = l.Encode();
  }
  static work::WorkItem item(std::string id, std::string who, std::string what, std::string status = "pending") {
    work::WorkItem it;
    it.ID = std::move(id);
    it.Who = std::move(who);
    it.What = std::move(what);
    it.Status = std::move(status);
    return it;
  }

  std::function<std::string()> peek;  // a look at the runner while a request is made
  std::map<std::string, std::deque<core::Result<llm::Completion>>> script_;
  std::vector<Sent> sent_;
};

}  // namespace tevako::kernel::run
