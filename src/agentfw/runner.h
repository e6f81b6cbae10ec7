// Runs an agent tree from a query or from a stored checkpoint and reports
// what happens as events.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "agentfw/chat_model_agent.h"
#include "agentfw/checkpoint_store.h"
#include "agentfw/event.h"
#include "core/context.h"
#include "core/error.h"

namespace tevako::agentfw {

namespace internal {
struct Level;
}

struct RunOptions {
  // When the run is interrupted, its checkpoint is written under this id.
  // Ignored when empty or when the runner has no checkpoint store.
  std::string checkpointId;
};

// A run that has not started. Drain runs it on the calling thread; it starts
// no threads and runs every model call and tool call there, one at a time.
// The agent and the checkpoint store it uses stay alive as long as the
// stream (it shares them with its runner).
class EventStream {
 public:
  EventStream(EventStream&&) noexcept;
  EventStream& operator=(EventStream&&) noexcept;
  ~EventStream();

  // Runs to the end, handing every event to `handler` before going on:
  // message outputs as they happen, then, when the run does not simply
  // finish, one last event with the error or with the interrupt. On an
  // interrupt, when the run options name a checkpoint id and the runner has
  // a store, the checkpoint is written before the interrupt event; when
  // writing fails the last event carries that error instead. The first call
  // runs the stream; later calls return at once without events.
  void Drain(const EventHandler& handler);

 private:
  friend class Runner;
  struct Rep;
  explicit EventStream(std::unique_ptr<Rep> rep);
  std::unique_ptr<Rep> rep_;
};

struct RunnerConfig {
  // The root agent. Shared by the runner and the streams it makes.
  std::shared_ptr<ChatModelAgent> agent;
  // Agents ask their models through Stream (read whole) instead of Generate.
  bool enableStreaming = false;
  // Where interrupted runs are kept; may be null. Shared like `agent`.
  std::shared_ptr<CheckpointStore> checkpointStore;
};

class Runner {
 public:
  // Fails when the config has no agent.
  static core::Result<Runner> New(RunnerConfig config);

  // A fresh run of the root agent on `text`. Nothing runs until Drain.
  EventStream Query(const core::Context& ctx, std::string_view text, const RunOptions& options = {}) const;

  // A run that continues the checkpoint stored under `checkpointId`.
  // `resumeData` gives, by interrupt id, the text handed back to the
  // interrupted call (GetResumeContext). The agent tree must be built again
  // the same way: the same agent names along the suspended path, and the
  // suspended calls' tools by the same names. The checkpoint is read and
  // checked here: a runner without store or a missing checkpoint fails with
  // kErrCheckpointNotFound, a store error is returned wrapped, and a damaged
  // checkpoint or one of another root agent fails with kErrBadCheckpoint. A
  // mismatch further down is the first event's error.
  core::Result<EventStream> Resume(const core::Context& ctx, std::string_view checkpointId,
                                   std::map<std::string, std::string> resumeData,
                                   const RunOptions& options = {}) const;

 private:
  explicit Runner(RunnerConfig config) : config_(std::move(config)) {}
  // A stream of this runner's agent and store, not yet started.
  std::unique_ptr<EventStream::Rep> newRep(const core::Context& ctx, const RunOptions& options) const;
  RunnerConfig config_;
};

}  // namespace tevako::agentfw
