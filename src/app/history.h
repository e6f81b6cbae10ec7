// What the page reads back of a site's chat: the stored records, the
// report of an undone turn, pages of the model trace, and the plain
// helpers that find a reception agent's final words in the trace.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/chat.h"
#include "core/clock.h"
#include "core/error.h"
#include "kernel/llm/trace.h"

namespace tevako::app {

// The answer of UndoTurn: {"turnId","files","message"}, files always a list.
struct ChatUndo {
  std::string turnId;
  std::vector<std::string> files;
  std::string message;

  bool operator==(const ChatUndo&) const = default;
};
std::string toJson(const ChatUndo& u);

// One page of the model trace, oldest first: {"rows":[…],"next":n}, rows
// always a list; next is 0 when nothing older exists.
struct TracePage {
  std::vector<kernel::llm::ModelTrace> rows;
  int next = 0;
};
std::string toJson(const TracePage& p);
// The rows alone, always a list.
std::string traceRowsJson(const std::vector<kernel::llm::ModelTrace>& rows);

// The history as a list (empty: []).
std::string toJson(const std::vector<ChatRecord>& list);

// A stored chat body (or a legacy history record): keys read without
// regard to case, unknown keys ignored, a value of the wrong type an error.
core::Result<ChatRecord> chatRecordFromJson(const core::json::Json& j);
core::Result<ChatRecord> chatRecordFromText(std::string_view text);

// A reply that says no more than that something was done: trimmed, exactly
// "已执行" or "已执行。".
bool placeholderReply(std::string_view reply);

// True when the text has a non-blank line and every non-blank line,
// trimmed, begins with "调用 " or "[工作流]": a dump of tool calls rather
// than words for the operator.
bool toolDump(std::string_view text);

// One final reply of the reception agent: when it came (from the trace
// line's time) and the part of it the operator sees, untrimmed.
struct FinalReply {
  core::SysTime at;
  std::string text;

  bool operator==(const FinalReply&) const = default;
};
// The last model reply before each new prompt to the reception agent (and
// the last one of all), in trace order; failed calls, tool-call dumps,
// placeholders, replies with nothing visible and lines without a readable
// time are left out.
std::vector<FinalReply> finalReplies(const std::vector<kernel::llm::ModelTrace>& entries);

}  // namespace tevako::app
