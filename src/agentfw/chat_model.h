// The tool-calling chat model that an agent talks to. The system supplies
// the implementation (its guarded model); the framework only calls it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "agentfw/message.h"
#include "agentfw/tool_info.h"
#include "core/context.h"
#include "core/error.h"

namespace tevako::agentfw {

enum class ToolChoice {
  kAllowed,    // the model may call the offered tools
  kForbidden,  // the model must answer without calling any tool
};

// Options of one model call.
struct CallOptions {
  // When not empty, these tools replace the bound ones for this call.
  std::vector<ToolInfo> tools;
  ToolChoice toolChoice = ToolChoice::kAllowed;
};

// A reply handed over in pieces. Read it with next() until it gives nullopt.
class MessageStream {
 public:
  virtual ~MessageStream() = default;
  // The next piece; nullopt once the stream has ended. After an error or the
  // end, further calls give the end again.
  virtual core::Result<std::optional<Message>> next() = 0;
};

// A stream that gives `message` whole, then ends.
std::unique_ptr<MessageStream> streamOf(Message message);

// Reads `stream` to its end and joins the pieces into one message: role,
// tool-call id and tool name of the first piece that has them, the contents
// concatenated, the tool calls of all pieces in order, the extras merged (a
// later key wins). Fails with the stream's error, or when it ended without a
// piece.
core::Result<Message> readWhole(MessageStream& stream);

class ChatModel {
 public:
  virtual ~ChatModel() = default;

  // One reply to `messages` (the whole conversation so far; the callee must
  // not keep references to it). Success: the assistant message, possibly with
  // tool calls. Failure: the error, no message.
  virtual core::Result<Message> Generate(const core::Context& ctx,
                                         const std::vector<Message>& messages,
                                         const CallOptions& options) = 0;

  // The same reply as a stream of pieces.
  virtual core::Result<std::unique_ptr<MessageStream>> Stream(const core::Context& ctx,
                                                              const std::vector<Message>& messages,
                                                              const CallOptions& options) = 0;

  // A new model like this one that offers `tools` on every call; this model
  // is left as it was. The result is owned by the caller and does not depend
  // on this model staying alive.
  virtual core::Result<std::unique_ptr<ChatModel>> WithTools(std::vector<ToolInfo> tools) const = 0;
};

}  // namespace tevako::agentfw
