// What the agent loop, the agent tool and the runner share about a run in
// progress and a suspended one.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agentfw/event.h"
#include "agentfw/interrupt.h"
#include "agentfw/message.h"
#include "agentfw/tool.h"
#include "core/json.h"

namespace tevako::agentfw::internal {

// The interrupt raised by a tool itself (the leaf of a suspended run).
struct LeafInterrupt {
  std::string id;
  core::json::Json info;
  core::json::Json state;
};

// One agent level of a suspended run: its conversation through the reply
// whose call `pendingIndex` was interrupted, the results of the calls of
// that reply that ran before it, how many model calls it has made, and
// below it either the child level (the pending call ran an agent) or the
// leaf interrupt (the pending call interrupted by itself).
struct Level {
  std::string agent;
  std::vector<Message> messages;  // ends with the assistant reply holding the pending call
  int iterations = 0;
  std::size_t pendingIndex = 0;
  std::vector<Message> done;  // tool messages of calls 0 … pendingIndex-1
  std::shared_ptr<const Level> child;  // shared by the checkpoint copies that hold it
  std::optional<LeafInterrupt> leaf;
};

// The payload of a kErrInterrupt error on its way up to the agent level that
// made the call. Exactly one of `child` and `leaf` is set.
struct InterruptSignal {
  std::shared_ptr<const Level> child;
  std::optional<LeafInterrupt> leaf;
  std::vector<InterruptContext> contexts;  // outermost first, root cause last
};

// Where the events of an agent go; empty means nowhere.
using Emit = EventHandler;

// What stays the same for every agent of one run.
struct RunEnv {
  bool streaming = false;
  // The resume data by interrupt id; null for a fresh run. Shared by the
  // stream that owns the run and the frames of its calls.
  std::shared_ptr<const std::map<std::string, std::string>> resumeData;
};

// What the framework knows of one tool call (see ToolCallContext).
struct CallFrame {
  std::string callId;
  // The call's parsed arguments (ToolCall::parsedArguments) and the text
  // they were read from, which the caller keeps alive while the call runs;
  // null and empty when the call has none.
  std::shared_ptr<const Arguments> parsedArguments;
  std::string_view argumentsText;
  RunEnv env;
  // Where an agent run by this call sends its events (empty: the calling
  // agent does not pass its tools' events on).
  Emit forward;
  // Set when this call is re-invoked after an interrupt it raised itself.
  std::optional<LeafInterrupt> previous;
  // Set when this call is re-invoked after the agent it ran was suspended.
  std::shared_ptr<const Level> childLevel;
};

struct FrameAccess {
  static const CallFrame& frame(const ToolCallContext& tc) { return *tc.frame_; }
  static ToolCallContext make(core::Context ctx, std::shared_ptr<const CallFrame> frame) {
    return ToolCallContext(std::move(ctx), std::move(frame));
  }
};

// How an agent run ended.
struct Outcome {
  enum class Kind { kFinished, kInterrupted, kFailed };
  Kind kind = Kind::kFinished;
  std::string content;                  // kFinished: the agent's last words
  std::shared_ptr<const Level> level;   // kInterrupted: the saved level
  std::vector<InterruptContext> contexts;  // kInterrupted
  std::optional<core::Error> error;     // kFailed
};

}  // namespace tevako::agentfw::internal
