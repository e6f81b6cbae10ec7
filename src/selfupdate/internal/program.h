// The running program as the installer sees it: its file name, whether a
// folder is a release folder it can update in place, and starting the new
// program so that it outlives this one.
#pragma once

#include <string>

#include "core/error.h"

namespace tevako::selfupdate::internal {

// The program's own name on this platform and in release packages.
inline constexpr const char* kProgramName = "tevako";

// The base name of the running program's file (links resolved; the path as
// the system gives it when resolving fails), or "tevako" when there is none.
std::string exeBaseName();

// True when `folder` holds a non-folder named like the running program, or
// one named "tevako".
bool canApplyIn(const std::string& folder);

// Starts `program` with no arguments in `workDir` as the leader of a new
// session, so that it outlives this process; it is not waited for. Fails
// only when it cannot be started.
core::Status startDetached(const std::string& program, const std::string& workDir);

}  // namespace tevako::selfupdate::internal
