/*
 * Takes a run from request to closing event. Query and Resume prepare a Rep and wrap it in an
 * EventStream without running the agent; Drain then drives the agent loop, and the outcome decides
 * the last event. An interrupted run's level goes through encodeCheckpoint into the store, and
 * Resume decodes it into the level from which the loop continues.
 */
#include "agentfw/runner.h"

#include <fmt/format.h>

#include "agentfw/internal/agent_loop.h"
#include "agentfw/internal/checkpoint_codec.h"

namespace tevako::agentfw {

// What one run needs, held until Drain. A set resumeFrom selects a resumed run and leaves query
// unused; when it is null, the run starts from query, even an empty one.
struct EventStream::Rep {
  core::Context ctx = core::Context::background();
  std::shared_ptr<ChatModelAgent> agent;
  std::shared_ptr<CheckpointStore> store;
  RunOptions options;
  internal::RunEnv env;
  std::string query;                      // fresh run
  std::shared_ptr<const internal::Level> resumeFrom;  // resumed run
  bool drained = false;
};

EventStream::EventStream(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}
EventStream::EventStream(EventStream&&) noexcept = default;
EventStream& EventStream::operator=(EventStream&&) noexcept = default;
EventStream::~EventStream() = default;

void EventStream::Drain(const EventHandler& handler) {
  // A moved-from stream has a null rep_, so draining it does nothing. The flag is set before the
  // loop starts, so a handler that calls Drain again on this stream returns at once instead of
  // running the agent twice.
  if (!rep_ || rep_->drained) return;
  rep_->drained = true;
  Rep& r = *rep_;

  internal::AgentLoop loop(*r.agent, r.ctx, r.env, handler);
  internal::Outcome out = r.resumeFrom ? loop.resume(*r.resumeFrom) : loop.fresh(r.query);
  // Closing events carry the root agent's name, even when the interrupt was raised in a child
  // agent.
  auto last = [&](Event e) {
    e.agentName = r.agent->name();
    if (handler) handler(e);
  };

  switch (out.kind) {
    case internal::Outcome::Kind::kFinished:
      return;
    case internal::Outcome::Kind::kFailed: {
      Event e;
      e.error = std::move(out.error);
      last(std::move(e));
      return;
    }
    case internal::Outcome::Kind::kInterrupted:
      break;
  }
  // Without a store or an id the interrupt is still reported, but there is no checkpoint to resume
  // from.
  if (r.store && !r.options.checkpointId.empty()) {
    // The interrupt is only reported once its checkpoint is safe: a caller
    // that records "a run waits" must be able to resume it.
    core::Status saved = r.store->Set(r.ctx, r.options.checkpointId, internal::encodeCheckpoint(*out.level));
    if (!saved.ok()) {
      Event e;
      e.error = wrap(saved.error(), fmt::format("saving checkpoint {}: ", r.options.checkpointId));
      last(std::move(e));
      return;
    }
  }
  Event e;
  e.action.emplace();
  e.action->interrupts = std::move(out.contexts);
  last(std::move(e));
}

core::Result<Runner> Runner::New(RunnerConfig config) {
  if (!config.agent) return core::Error("making runner: no agent");
  return Runner(std::move(config));
}

std::unique_ptr<EventStream::Rep> Runner::newRep(const core::Context& ctx,
                                                  const RunOptions& options) const {
  auto rep = std::make_unique<EventStream::Rep>();
  rep->ctx = ctx;
  rep->agent = config_.agent;
  rep->store = config_.checkpointStore;
  rep->options = options;
  rep->env.streaming = config_.enableStreaming;
  return rep;
}

EventStream Runner::Query(const core::Context& ctx, std::string_view text, const RunOptions& options) const {
  auto rep = newRep(ctx, options);
  rep->query = std::string(text);
  return EventStream(std::move(rep));
}

core::Result<EventStream> Runner::Resume(const core::Context& ctx, std::string_view checkpointId,
                                         std::map<std::string, std::string> resumeData,
                                         const RunOptions& options) const {
  if (!config_.checkpointStore) {
    return core::Error(kErrCheckpointNotFound,
                       fmt::format("checkpoint {} not found: the runner has no checkpoint store", checkpointId));
  }
  core::Result<std::optional<std::string>> bytes = config_.checkpointStore->Get(ctx, checkpointId);
  if (!bytes.ok()) return wrap(bytes.error(), fmt::format("reading checkpoint {}: ", checkpointId));
  // Two layers: a failed Result is a store error, while a successful one holding no value means
  // nothing is stored under this id.
  if (!*bytes) return core::Error(kErrCheckpointNotFound, fmt::format("checkpoint {} not found", checkpointId));
  core::Result<internal::Level> root = internal::decodeCheckpoint(**bytes);
  if (!root.ok()) return wrap(root.error(), fmt::format("resuming checkpoint {}: ", checkpointId));
  if (root->agent != config_.agent->name()) {
    return core::Error(kErrBadCheckpoint,
                       fmt::format("resuming checkpoint {}: it was written by agent \"{}\", not \"{}\"",
                                   checkpointId, root->agent, config_.agent->name()));
  }

  // If this run is interrupted again, it is saved under options.checkpointId, not the checkpointId
  // just read; with default options it is not saved.
  auto rep = newRep(ctx, options);
  rep->env.resumeData = std::make_shared<const std::map<std::string, std::string>>(std::move(resumeData));
  rep->resumeFrom = std::make_shared<const internal::Level>(std::move(*root));
  return EventStream(std::move(rep));
}

}  // namespace tevako::agentfw
