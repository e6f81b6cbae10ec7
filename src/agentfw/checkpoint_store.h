// Where a runner keeps the state of a run suspended by an interrupt. The
// system supplies the store; the bytes are the framework's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace tevako::agentfw {

// Resume found no checkpoint under the id (or the runner has no store).
inline constexpr core::ErrorKind kErrCheckpointNotFound{"checkpoint not found"};
// The stored checkpoint is damaged, of an unknown version, or does not fit
// the agent tree it is resumed on.
inline constexpr core::ErrorKind kErrBadCheckpoint{"checkpoint cannot be resumed"};

class CheckpointStore {
 public:
  virtual ~CheckpointStore() = default;
  // The bytes stored under `id`, or nullopt when there are none. An error
  // when the store could not be read.
  virtual core::Result<std::optional<std::string>> Get(const core::Context& ctx, std::string_view id) = 0;
  // Stores `bytes` under `id`.
  virtual core::Status Set(const core::Context& ctx, std::string_view id, std::string_view bytes) = 0;
};

}  // namespace tevako::agentfw
