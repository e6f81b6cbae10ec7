// The stored form of a suspended run: versioned JSON.
//
//   {"version":1,"root":LEVEL}
//   LEVEL   = {"agent":…, "iterations":N, "messages":[MESSAGE…],
//              "pending":{"index":N, "done":[MESSAGE…],
//                         "child":LEVEL | "interrupt":{"id":…,"info":…,"state":…}}}
//   MESSAGE = {"role":…, "content":…, "tool_calls":[{"id","type","name","arguments","extra"}…],
//              "tool_call_id":…, "tool_name":…, "extra":{…}}   (empty members left out)
#pragma once

#include <string>
#include <string_view>

#include "agentfw/internal/run_state.h"
#include "core/error.h"

namespace tevako::agentfw::internal {

inline constexpr int kCheckpointVersion = 1;

std::string encodeCheckpoint(const Level& root);

// The root level of a checkpoint. Any fault (not JSON or nested too deep,
// another version, a
// missing or mistyped member, a pending index past the reply's calls, done
// results that do not match it) fails with kErrBadCheckpoint naming what is
// wrong; nothing partial is returned.
core::Result<Level> decodeCheckpoint(std::string_view bytes);

}  // namespace tevako::agentfw::internal
