// The conversation record that agents, chat models and tools exchange.
#pragma once

#include <map>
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

// One function call of an assistant message.
struct ToolCall {
  std::string id;
  std::string type = "function";
  std::string name;       // the function (tool) name
  std::string arguments;  // the arguments as JSON text, as the model wrote them
  Extra extra;

  friend bool operator==(const ToolCall&, const ToolCall&) = default;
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
