// The pure rules behind rundir::Root, apart from the process's environment so
// that they can be tested with any inputs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::rundir::internal {

// Name of the environment variable that fixes the run folder.
inline constexpr std::string_view kEnvVar = "TEVAKO_DIR";
// The project's build description, whose first `project(` names the project.
inline constexpr std::string_view kBuildFile = "CMakeLists.txt";
inline constexpr std::string_view kProjectName = "tevako";
// CMake's own scratch tree: try-compile and scratch builds live below a
// "CMakeFiles" folder, and an installed program never does. Compared
// lower-cased.
inline constexpr std::string_view kTempBuildPrefix = "cmakefiles";
// The run folder's name inside the repository in development mode.
inline constexpr std::string_view kDevRunDir = ".rundir";

// True when `dir` (an executable's folder) is a throw-away build folder:
// its base name begins with the prefix (any letter case), or its lower-cased
// path holds the prefix right after a "/".
bool isTempBuildDir(std::string_view dir);

// True when `content` is the top build description of the project: its first
// line that is neither blank, nor a "#" comment, nor a cmake_minimum_required
// call is a `project(` call whose first argument is exactly `tevako`.
bool isRepoMarker(std::string_view content);

// Reads a file; nullopt when it cannot be read.
using ReadFn = std::function<std::optional<std::string>(const std::string& path)>;

// The inputs of Root(): the environment variable (nullopt when unset), the
// resolved path of the running program (nullopt when unknown) and the
// working folder.
struct RootInputs {
  std::optional<std::string> env;
  std::optional<std::string> exe;
  std::string cwd;
  ReadFn read;
};

// The run folder for these inputs; see rundir::Root.
core::Result<std::string> chooseRoot(const RootInputs& in);

}  // namespace tevako::rundir::internal
