/*
 * Gives a single message the shape of a stream, and turns a stream of pieces back into a single
 * message. The two are inverses: reading a stream made by streamOf returns the message it was
 * given.
 */
#include "agentfw/chat_model.h"

namespace tevako::agentfw {
namespace {

class SingleMessageStream : public MessageStream {
 public:
  explicit SingleMessageStream(Message m) : message_(std::move(m)) {}
  core::Result<std::optional<Message>> next() override {
    std::optional<Message> out = std::move(message_);
    // A moved-from optional still counts as filled; without the reset a second call would give an
    // emptied message instead of the end.
    message_.reset();
    return out;
  }

 private:
  std::optional<Message> message_;
};

}  // namespace

std::unique_ptr<MessageStream> streamOf(Message message) {
  return std::make_unique<SingleMessageStream>(std::move(message));
}

core::Result<Message> readWhole(MessageStream& stream) {
  std::optional<Message> whole;
  for (;;) {
    TEVAKO_ASSIGN_OR_RETURN(std::optional<Message> piece, stream.next());
    if (!piece) break;
    if (!whole) {
      whole = std::move(*piece);
      continue;
    }
    // Pieces "Hel" and "lo" become "Hello". The role is not touched, so the first piece's role
    // stands.
    whole->content += piece->content;
    for (ToolCall& c : piece->toolCalls) whole->toolCalls.push_back(std::move(c));
    if (whole->toolCallId.empty()) whole->toolCallId = std::move(piece->toolCallId);
    if (whole->toolName.empty()) whole->toolName = std::move(piece->toolName);
    for (auto& [k, v] : piece->extra) whole->extra[k] = std::move(v);
  }
  if (!whole) return core::Error("model stream ended without a message");
  return std::move(*whole);
}

}  // namespace tevako::agentfw
