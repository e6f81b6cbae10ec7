/*
 * Converts roles to and from their text names and builds messages with the fields that fit each
 * role.
 */
#include "agentfw/message.h"

#include <fmt/format.h>

namespace tevako::agentfw {

std::string_view roleName(Role role) {
  switch (role) {
    case Role::kSystem: return "system";
    case Role::kUser: return "user";
    case Role::kAssistant: return "assistant";
    case Role::kTool: return "tool";
  }
  // Reached only by a value outside the enum, such as one made by a cast.
  return "user";
}

core::Result<Role> parseRole(std::string_view name) {
  // Comparing against roleName keeps both directions in step. A new role must also join this list,
  // or parseRole rejects the name that roleName gives it.
  for (Role r : {Role::kSystem, Role::kUser, Role::kAssistant, Role::kTool}) {
    if (roleName(r) == name) return r;
  }
  return core::Error(fmt::format("unknown message role \"{}\"", name));
}

Message systemMessage(std::string content) {
  Message m;
  m.role = Role::kSystem;
  m.content = std::move(content);
  return m;
}

Message userMessage(std::string content) {
  Message m;
  m.role = Role::kUser;
  m.content = std::move(content);
  return m;
}

Message assistantMessage(std::string content, std::vector<ToolCall> calls) {
  Message m;
  m.role = Role::kAssistant;
  m.content = std::move(content);
  m.toolCalls = std::move(calls);
  return m;
}

Message toolMessage(std::string content, std::string callId, std::string toolName) {
  Message m;
  m.role = Role::kTool;
  m.content = std::move(content);
  // Ties the result to the id of the call it answers.
  m.toolCallId = std::move(callId);
  m.toolName = std::move(toolName);
  return m;
}

}  // namespace tevako::agentfw
