// Interrupting a run from inside a tool, and finding out on resume whether a
// call was interrupted before and whether it is the one being answered.
#pragma once

#include <optional>
#include <string>

#include "agentfw/tool.h"
#include "core/error.h"
#include "core/json.h"

namespace tevako::agentfw {

// The error a tool returns to suspend the run. Recognise it by identity.
inline constexpr core::ErrorKind kErrInterrupt{"agent run interrupted"};

// One entry of an interrupt as the run reports it. The entry raised by the
// tool itself is the root cause; each agent tool that passes it up adds an
// entry in front of it for its own call (id = that call's id, info = the
// agent's name as text, not a root cause).
struct InterruptContext {
  std::string id;
  core::json::Json info;
  bool isRootCause = false;

  friend bool operator==(const InterruptContext&, const InterruptContext&) = default;
};

// Suspends the run: returns the error that the calling tool must return
// (unchanged or wrapped) from InvokableRun. `info` is what the run reports
// for this interrupt (for example the question); `state` is kept with the
// checkpoint and handed back by GetInterruptState when the call is re-invoked
// on resume. The interrupt id is new for a first interrupt and the same as
// before when a re-invoked call interrupts again, so an id once stored stays
// valid.
core::Error Interrupt(const ToolCallContext& tc, core::json::Json info, core::json::Json state);

// Whether this call was interrupted before: the state it saved then, or
// nullopt for a call that is not being re-invoked after an interrupt of its
// own (agent tools and the tools wrapping them get nullopt too; their child
// run carries the state).
std::optional<core::json::Json> GetInterruptState(const ToolCallContext& tc);

struct ResumeContext {
  // The resume data names this call's interrupt.
  bool isResumeTarget = false;
  // The text given for it; set exactly when isResumeTarget.
  std::optional<std::string> data;
};

// Whether the run is being resumed with data for this call's interrupt.
ResumeContext GetResumeContext(const ToolCallContext& tc);

}  // namespace tevako::agentfw
