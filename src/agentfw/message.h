// The conversation record that agents, chat models and tools exchange.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace tevako::agentfw {

enum class Role { kSystem, kUser, kAssistant, kTool };

// "system", "user", "assistant" or "tool".
std::string_view roleName(Role role);
// The role named by `name` (exact, lower case); an error naming the text otherwise.
core::Result<Role> parseRole(std::string_view name);

// Free-form values that a model reply carries beside its text (for example
// the provider's per-call extras); kept and stored as given.
using Extra = std::map<std::string, core::json::Json>;

// A call's arguments read into one text per argument name.
using Arguments = std::map<std::string, std::string>;

// One function call of an assistant message.
struct ToolCall {
  std::string id;
  std::string type = "function";
  std::string name;       // the function (tool) name
  std::string arguments;  // the arguments as JSON text, as the model wrote them
  Extra extra;
  // The arguments as the model client read them from the reply: what
  // reading `arguments` gives, kept so that the tools and the steps before
  // the next model call take them as they are instead of reading the text
  // again. Null when no model client read the call (a checkpoint, a test).
  // Whoever changes `arguments` sets this anew or resets it. Shared by
  // every copy of the call and never changed; derived from `arguments`, so
  // it takes no part in equality.
  std::shared_ptr<const Arguments> parsedArguments = nullptr;

  friend bool operator==(const ToolCall& a, const ToolCall& b) {
    return a.id == b.id && a.type == b.type && a.name == b.name && a.arguments == b.arguments && a.extra == b.extra;
  }
};

struct Message {
  Role role = Role::kUser;
  std::string content;
  std::vector<ToolCall> toolCalls;  // assistant messages only
  std::string toolCallId;           // tool messages: the call this answers
  std::string toolName;             // tool messages: the tool that answered
  Extra extra;

  friend bool operator==(const Message&, const Message&) = default;
};

Message systemMessage(std::string content);
Message userMessage(std::string content);
Message assistantMessage(std::string content, std::vector<ToolCall> calls = {});
// The result of call `callId` of tool `toolName`.
Message toolMessage(std::string content, std::string callId, std::string toolName);

}  // namespace tevako::agentfw
