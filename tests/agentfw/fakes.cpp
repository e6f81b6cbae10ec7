/*
 * Lets tests drive agents without a real model or disk and then inspect what happened. Generate
 * and Stream both go through next, which logs the messages and takes one reply off the shared
 * Script, so replies must be queued before the agent runs. WithTools hands back a model over the
 * same Script, and the tools write to a shared Counter or AskLog, so a test reads the outcome
 * through the pointers it kept.
 */
#include "fakes.h"

#include <gtest/gtest.h>

#include "agentfw/interrupt.h"

namespace tevako::agentfw::testing {

core::Result<Message> ScriptedModel::next(const std::vector<Message>& messages) {
  script_->seen.push_back(messages);
  // The call is already logged in seen at this point, so an unexpected extra call leaves a trace
  // as well as an error.
  if (script_->replies.empty()) return core::Error("scripted model: no reply left");
  core::Result<Message> r = std::move(script_->replies.front());
  script_->replies.pop_front();
  return r;
}

core::Result<Message> ScriptedModel::Generate(const core::Context&, const std::vector<Message>& messages,
                                              const CallOptions&) {
  ++script_->generateCalls;
  return next(messages);
}

core::Result<std::unique_ptr<MessageStream>> ScriptedModel::Stream(const core::Context&,
                                                                   const std::vector<Message>& messages,
                                                                   const CallOptions&) {
  ++script_->streamCalls;
  // A scripted error or an empty queue ends the call here, before a stream exists, so a failure
  // never shows up between two pieces.
  TEVAKO_ASSIGN_OR_RETURN(Message whole, next(messages));
  struct Pieces : MessageStream {
    std::deque<Message> pieces;
    core::Result<std::optional<Message>> next() override {
      if (pieces.empty()) return std::optional<Message>();
      Message m = std::move(pieces.front());
      pieces.pop_front();
      return std::optional<Message>(std::move(m));
    }
  };
  auto stream = std::make_unique<Pieces>();
  Message first = whole;
  // The cut is by bytes, not characters: nine bytes of three-byte UTF-8 characters split at 4,
  // inside the second one, so only the joined text is sure to be valid.
  first.content = whole.content.substr(0, whole.content.size() / 2);
  // Calls travel in the second piece alone; left in both, joining could yield them twice.
  first.toolCalls.clear();
  Message second;
  second.role = Role::kAssistant;
  second.content = whole.content.substr(whole.content.size() / 2);
  second.toolCalls = whole.toolCalls;
  stream->pieces = {std::move(first), std::move(second)};
  return std::unique_ptr<MessageStream>(std::move(stream));
}

core::Result<std::unique_ptr<ChatModel>> ScriptedModel::WithTools(std::vector<ToolInfo> tools) const {
  script_->bound.push_back(std::move(tools));
  return std::unique_ptr<ChatModel>(std::make_unique<ScriptedModel>(script_));
}

core::Result<std::optional<std::string>> MemoryStore::Get(const core::Context&, std::string_view id) {
  auto it = data.find(id);
  if (it == data.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

core::Status MemoryStore::Set(const core::Context&, std::string_view id, std::string_view bytes) {
  setIds.emplace_back(id);
  // setIds thus counts attempts, failed ones included, while data keeps its former bytes on
  // failure.
  if (failSet) return *failSet;
  data[std::string(id)] = std::string(bytes);
  return {};
}

namespace {

// Passes the raw argument text to fn_ unparsed, so a tool may read keys other than the declared x,
// as askuser does with questions.
class FuncTool : public InvokableTool {
 public:
  FuncTool(std::string name, ToolFn fn) : name_(std::move(name)), fn_(std::move(fn)) {}
  core::Result<ToolInfo> Info(const core::Context&) override {
    return ToolInfo{name_, name_ + " 的说明", {ParameterInfo{"x", "", ParamType::kString, false}}};
  }
  core::Result<std::string> InvokableRun(const ToolCallContext& tc, std::string_view args) override {
    return fn_(tc, args);
  }

 private:
  std::string name_;
  ToolFn fn_;
};

}  // namespace

std::unique_ptr<InvokableTool> funcTool(std::string name, ToolFn fn) {
  return std::make_unique<FuncTool>(std::move(name), std::move(fn));
}

std::unique_ptr<InvokableTool> countingTool(std::string name, std::shared_ptr<Counter> counter) {
  return funcTool(name, [name, counter](const ToolCallContext&, std::string_view) -> core::Result<std::string> {
    // The count lives outside the tool, so a tool rebuilt with the same counter goes on from it:
    // after one call, the next build's first answer ends in 2.
    ++counter->calls;
    return name + " 结果 " + std::to_string(counter->calls);
  });
}

std::unique_ptr<InvokableTool> askTool(std::shared_ptr<AskLog> log) {
  return funcTool("askuser", [log](const ToolCallContext& tc, std::string_view args) -> core::Result<std::string> {
    ++log->calls;
    std::optional<core::json::Json> state = GetInterruptState(tc);
    ResumeContext resume = GetResumeContext(tc);
    log->states.push_back(state);
    log->resumes.push_back(resume);
    if (state) {
      if (resume.isResumeTarget) return "用户回答：" + resume.data.value_or("");
      // Saving the state again keeps the question for a later resume; args are not read on this
      // path.
      return Interrupt(tc, *state, *state);
    }
    std::string questions = core::json::Json::parse(args).value("questions", "");
    return Interrupt(tc, questions, questions);
  });
}

ToolCall call(std::string id, std::string name, std::string arguments) {
  ToolCall c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.arguments = std::move(arguments);
  return c;
}

std::unique_ptr<ChatModelAgent> mustAgent(ChatModelAgentConfig config) {
  auto agent = NewChatModelAgent(core::Context::background(), std::move(config));
  if (!agent.ok()) {
    ADD_FAILURE() << "building agent: " << agent.error().message();
    return nullptr;
  }
  return std::move(*agent);
}

ChatModelAgentConfig agentConfig(std::string name, std::shared_ptr<Script> script, int maxIterations) {
  ChatModelAgentConfig c;
  c.name = std::move(name);
  // Reads c.name because name was moved from above.
  c.description = c.name + " 的描述";
  c.instruction = c.name + " 的指令";
  c.model = std::make_unique<ScriptedModel>(std::move(script));
  c.maxIterations = maxIterations;
  return c;
}

std::vector<Event> drainAll(EventStream stream) {
  std::vector<Event> events;
  stream.Drain([&](const Event& e) { events.push_back(e); });
  return events;
}

}  // namespace tevako::agentfw::testing
