// The steps of a chat completion: the tool payload, the reading of a reply's
// assistant message, the error of a refused request, and the folding of a
// streamed reply into one assistant message.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agentfw/message.h"
#include "core/error.h"
#include "core/json.h"
#include "kernel/llm/tools.h"

namespace tevako::kernel::llm::internal {

// Bodies and stream lines are read through this limit.
inline constexpr size_t kMaxReplyBytes = 1024 * 1024;
// A streamed tool-call fragment naming a slot above this is refused: a
// broken or hostile endpoint must not make the client grow its slot list.
inline constexpr int kMaxStreamSlot = 127;

// One object per spec: {"type":"function","function":{"name","description",
// "parameters":{"type":"object","properties":{…},"required":[…]}}}; every
// parameter is offered as a string, "required" is left out when empty.
core::json::OrderedJson toolPayload(const std::vector<ToolSpec>& specs);

// The text of a message's "content": a string trimmed, the trimmed
// non-empty "text" members of a list of parts joined by "\n", else "".
std::string parseChatContent(const core::json::Json& content);

struct Assistant {
  std::string Text;
  std::string Reasoning;
  std::vector<ToolCall> Calls;
};
// Reads an assistant message: its text, reasoning and calls (arguments
// through argsFromJson), the calls written as text left for the delivery
// (Delivered). Fails with the type error of a member that is not what it
// should be.
core::Result<Assistant> parseAssistant(const core::json::Json& message);

// "模型接口返回 %d：%s" with the body cut to 500 characters, wrapped as
// ErrContextOverflow ("上下文超过窗口：" + that) when it names an overflow.
core::Error wrapModelHTTPError(int status, std::string_view body);

// Folds a server-sent event stream of chat-completion deltas into one
// assistant message. Feed the body as it arrives; each content fragment
// goes to `onContent` (when set) at once.
class SSEFolder {
 public:
  explicit SSEFolder(std::function<void(std::string_view)> onContent) : onContent_(std::move(onContent)) {}

  // Consumes a piece of the body. Fails when a line grows past 1 MiB, when
  // the text, reasoning and tool-call arguments gathered pass kMaxReplyBytes
  // together (kErrBadJson, as a plain reply cut at that bound fails), or a
  // tool-call fragment names a slot above kMaxStreamSlot.
  core::Status feed(std::string_view chunk);
  // The stream said "[DONE]": the rest of the body is not read.
  bool done() const { return done_; }
  // Ends the body (a last line without a line feed counts) and returns the
  // assembled message as JSON text, its members as values (what reading
  // that text gives) and what parseAssistant reads from it. `Error` is the
  // first payload that carried an "error" instead of (or after) deltas: the
  // server gave up, and the reply is not one. The folder is spent.
  struct Folded {
    std::string Raw;
    agentfw::Extra Members;
    Assistant Reply;
    std::string Error;
  };
  core::Result<Folded> finish();

 private:
  struct Slot {
    std::string id, name, arguments;
    core::json::Json extra = core::json::Json::object();
  };
  core::Status line(std::string_view text);
  core::Status payload(std::string_view data);

  std::function<void(std::string_view)> onContent_;
  std::string pending_;  // the line read so far
  size_t gathered_ = 0;  // bytes of text, reasoning and arguments so far
  std::string content_;
  std::string reasoning_;
  std::vector<Slot> slots_;
  std::string error_;  // the first payload that carried an error
  bool done_ = false;
};

}  // namespace tevako::kernel::llm::internal
