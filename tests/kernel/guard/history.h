// Short builders for message histories in the guard's tests.
#pragma once

#include <string>
#include <vector>

#include "agentfw/message.h"
#include "core/json.h"

namespace tevako::kernel::guard::testing {

using agentfw::Message;

inline Message Sys(std::string content) { return agentfw::systemMessage(std::move(content)); }
inline Message User(std::string content) { return agentfw::userMessage(std::move(content)); }
inline Message Say(std::string content) { return agentfw::assistantMessage(std::move(content)); }

// An assistant message with one call whose arguments are `args` written as JSON.
inline Message Calls(std::string id, std::string name, const core::json::OrderedJson& args) {
  return agentfw::assistantMessage("", {agentfw::ToolCall{std::move(id), "function", std::move(name),
                                                         core::json::write(args), {}}});
}
// An assistant message with one call whose argument text is given as it is.
inline Message CallsRaw(std::string id, std::string name, std::string argumentText) {
  return agentfw::assistantMessage(
      "", {agentfw::ToolCall{std::move(id), "function", std::move(name), std::move(argumentText), {}}});
}
// The result of call `id`.
inline Message Result(std::string id, std::string name, std::string content) {
  return agentfw::toolMessage(std::move(content), std::move(id), std::move(name));
}

// `n` characters: ASCII "x" or a Chinese character.
inline std::string Ascii(size_t n) { return std::string(n, 'x'); }
inline std::string Han(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "字";
  return s;
}

}  // namespace tevako::kernel::guard::testing
