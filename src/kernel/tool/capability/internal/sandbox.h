// The confinement of a script run: bubblewrap with a fresh set of
// namespaces (no network), the system folders read-only, a private /tmp,
// no home folder, the site folder as the only writable place.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace tevako::kernel::tool::capability::internal {

// The folders of the system a confined program may read. Each one present
// is bound read-only (a link among them is made as the same link).
extern const std::vector<std::string> kSandboxSystemDirs;

struct sandboxPlan {
  std::string site;     // the site folder as the script sees it (absolute)
  std::string siteReal; // where it really is (links resolved)
  // Further paths bound read-only: where each really is, and where the
  // program sees it.
  std::vector<std::pair<std::string, std::string>> readOnly;
};

// The bubblewrap arguments before the command (ending in "--"): new
// namespaces, die with the parent, a new session, the system read-only, a
// private /tmp, /proc and /dev, the site writable, the extra read-only
// paths, and the site as working folder.
std::vector<std::string> sandboxArgs(const sandboxPlan& plan);

// The environment of a confined program: a search path of system folders,
// HOME and TMPDIR in the private /tmp, a UTF-8 locale, telemetry off.
std::vector<std::pair<std::string, std::string>> sandboxEnv();

// The path of an executable named `name` on this process's search path.
core::Result<std::string> lookPath(const std::string& name);

}  // namespace tevako::kernel::tool::capability::internal
