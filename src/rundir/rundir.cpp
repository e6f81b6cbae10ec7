/*
 * Collects what decides the run folder (the environment variable, the program's path, the working
 * folder and a file reader) and hands it to internal::chooseRoot, which makes the choice. Ensure
 * and Cache both start from Root, so all three agree on the folder, and an error of Root ends them
 * before anything is created or joined.
 */
#include "rundir/rundir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/path.h"
#include "rundir/internal/root_rules.h"

namespace tevako::rundir {

namespace {

// The running program's path with symbolic links resolved; the kernel's
// link already is resolved, so no further step is needed.
std::optional<std::string> executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p.string();
}

std::string workingFolder() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string(".") : p.string();
}

std::optional<std::string> readIfPossible(const std::string& path) {
  auto r = core::readFile(path);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

}  // namespace

core::Result<std::string> Root() {
  internal::RootInputs in;
  // getenv gives null for an unset variable, so `env` is assigned only when the variable exists;
  // one set to empty text is still passed on.
  if (const char* v = std::getenv(std::string(internal::kEnvVar).c_str())) in.env = v;
  in.exe = executablePath();
  in.cwd = workingFolder();
  in.read = readIfPossible;
  return internal::chooseRoot(in);
}

core::Result<std::string> Ensure() {
  TEVAKO_ASSIGN_OR_RETURN(std::string root, Root());
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(root));
  return root;
}

core::Result<std::string> Cache(std::initializer_list<std::string_view> parts) {
  TEVAKO_ASSIGN_OR_RETURN(std::string root, Root());
  std::string joined = root + "/cache";
  for (std::string_view part : parts) {
    // With the root "/opt/t", Cache({"update"}) builds "/opt/t/cache/update".
    joined.push_back('/');
    joined.append(part);
  }
  return core::path::clean(joined);
}

}  // namespace tevako::rundir
