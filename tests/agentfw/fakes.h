// Test doubles for the agent framework: a scripted chat model, an in-memory
// checkpoint store, tools made from lambdas and an asking tool.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agentfw/chat_model.h"
#include "agentfw/chat_model_agent.h"
#include "agentfw/checkpoint_store.h"
#include "agentfw/event.h"
#include "agentfw/runner.h"
#include "agentfw/tool.h"

namespace tevako::agentfw::testing {

// What a ScriptedModel and every model made from it by WithTools share.
struct Script {
  std::deque<core::Result<Message>> replies;             // handed out in order
  std::vector<std::vector<Message>> seen;                 // the messages of each call
  std::vector<std::vector<ToolInfo>> bound;               // each WithTools list
  int streamCalls = 0;
  int generateCalls = 0;

  void reply(Message m) { replies.emplace_back(std::move(m)); }
  void fail(core::Error e) { replies.emplace_back(std::move(e)); }
};

// Hands out the queued replies and records what it was given. Stream splits
// the reply's text into two pieces so that joining is exercised.
class ScriptedModel : public ChatModel {
 public:
  explicit ScriptedModel(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  core::Result<Message> Generate(const core::Context& ctx, const std::vector<Message>& messages,
                                 const CallOptions& options) override;
  core::Result<std::unique_ptr<MessageStream>> Stream(const core::Context& ctx, const std::vector<Message>& messages,
                                                      const CallOptions& options) override;
  core::Result<std::unique_ptr<ChatModel>> WithTools(std::vector<ToolInfo> tools) const override;

 private:
  core::Result<Message> next(const std::vector<Message>& messages);
  std::shared_ptr<Script> script_;
};

// A checkpoint store in memory that remembers every Set.
class MemoryStore : public CheckpointStore {
 public:
  core::Result<std::optional<std::string>> Get(const core::Context& ctx, std::string_view id) override;
  core::Status Set(const core::Context& ctx, std::string_view id, std::string_view bytes) override;

  std::map<std::string, std::string, std::less<>> data;
  std::vector<std::string> setIds;
  std::optional<core::Error> failSet;
};

using ToolFn = std::function<core::Result<std::string>(const ToolCallContext&, std::string_view)>;

// A tool with one optional string parameter "x" whose calls run `fn`.
std::unique_ptr<InvokableTool> funcTool(std::string name, ToolFn fn);

// Counts its calls and answers "<name> 结果 <n>".
struct Counter {
  int calls = 0;
};
std::unique_ptr<InvokableTool> countingTool(std::string name, std::shared_ptr<Counter> counter);

// What an AskTool saw on its calls.
struct AskLog {
  int calls = 0;
  std::vector<std::optional<core::json::Json>> states;  // GetInterruptState per call
  std::vector<ResumeContext> resumes;                   // GetResumeContext per call
};
// Asks the "questions" argument through an interrupt (info and state both
// that text); re-invoked as the resume target it answers "用户回答：" + data;
// re-invoked otherwise it interrupts again with its saved state.
std::unique_ptr<InvokableTool> askTool(std::shared_ptr<AskLog> log);

ToolCall call(std::string id, std::string name, std::string arguments = "{}");

// Builds an agent or fails the test.
std::unique_ptr<ChatModelAgent> mustAgent(ChatModelAgentConfig config);
// The config of an agent talking to a ScriptedModel over `script`.
ChatModelAgentConfig agentConfig(std::string name, std::shared_ptr<Script> script, int maxIterations = 8);

// Drains `stream` into a list.
std::vector<Event> drainAll(EventStream stream);

}  // namespace tevako::agentfw::testing
