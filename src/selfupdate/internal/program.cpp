/*
 * Tells under which file name the program runs, uses that name to recognise a folder it can
 * update, and starts a program in a session of its own. The name comes from the kernel's link to
 * the running file, with the fixed program name as the fallback.
 */
#include "selfupdate/internal/program.h"

#include <sys/stat.h>

#include <filesystem>

#include "core/path.h"
#include "core/process.h"

namespace tevako::selfupdate::internal {

namespace {

bool nonFolderAt(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a program file counts, while a dangling link does not.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::string exeBaseName() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return kProgramName;
  // A replaced or removed program file reads as "<path> (deleted)": the
  // name the program was started under is still the part before that.
  std::string text = self.string();
  constexpr std::string_view kDeleted = " (deleted)";
  // "/opt/t/tevako (deleted)" is cut to "/opt/t/tevako".
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  // weakly_canonical accepts a path whose last parts no longer exist, which a removed program file
  // needs.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(text, ec);
  std::string name = core::path::base(ec ? text : resolved.string());
  if (name.empty() || name == "/" || name == ".") return kProgramName;
  return name;
}

bool canApplyIn(const std::string& folder) {
  return nonFolderAt(core::path::join(folder, exeBaseName())) || nonFolderAt(core::path::join(folder, kProgramName));
}

core::Status startDetached(const std::string& program, const std::string& workDir) {
  core::ProcessOptions opts;
  opts.argv = {program};
  opts.dir = workDir;
  opts.newSession = true;
  return core::startProcess(opts);
}

}  // namespace tevako::selfupdate::internal
