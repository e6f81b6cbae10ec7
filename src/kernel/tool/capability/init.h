// The capability package's start-up step.
#pragma once

namespace tevako::kernel::tool::capability {

// Builds the tool base's tables and the capability catalogue, and installs
// the hooks this package owns in the packages below, which cannot call up
// into this one:
//   work::CapabilityKnown       ValidCapability
//   work::CapabilityExec        the Exec of FindCapability's find, or ""
//   work::CanonicalCapability   CanonicalCapName
//   memory::setToolCapabilityHook  CapabilityOfTool
//   data::pipeCallMCP           RunMCPTool with an empty call id
// The program calls it once at start, before any work list is read or any
// turn runs; calling it again installs the same hooks.
void Init();

}  // namespace tevako::kernel::tool::capability
