// Where the run folder is: all state of the program lives below it.
//
// The run folder is `TEVAKO_DIR` when that is set; otherwise the folder of the
// running program; and for a program started from a throw-away build folder,
// the ".rundir" folder of the source repository. Nothing is cached: a changed
// `TEVAKO_DIR` takes effect at the next call.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::rundir {

// The run folder as an absolute or cleaned path; the folder is not created.
// Fails only in development mode when no repository root is found above the
// working folder (a Chinese message naming CMakeLists.txt, the project
// `tevako` and `TEVAKO_DIR`).
core::Result<std::string> Root();

// Root(), then the folder is created with its missing parents (mode 0755).
// Returns the run folder, or the error of Root() or of the creation.
core::Result<std::string> Ensure();

// The run folder, "cache" and `parts` joined with "/" and cleaned lexically;
// nothing is created. The error is that of Root().
core::Result<std::string> Cache(std::initializer_list<std::string_view> parts = {});

}  // namespace tevako::rundir
