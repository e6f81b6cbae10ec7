/*
 * Builds the bubblewrap command line that confines a program, the environment that goes with it,
 * and a search for executables on this process's PATH. bubblewrap carries out its mount options in
 * the order given, so the order in which sandboxArgs appends them decides which mount covers
 * which. The functions share no state; the only outside inputs are the file system and PATH, both
 * read anew on each call.
 */
#include "kernel/tool/capability/internal/sandbox.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/text.h"

namespace tevako::kernel::tool::capability::internal {

namespace fs = std::filesystem;

const std::vector<std::string> kSandboxSystemDirs = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32",
                                                     "/etc", "/opt"};

std::vector<std::string> sandboxArgs(const sandboxPlan& plan) {
  std::vector<std::string> a = {"--die-with-parent", "--new-session", "--unshare-all", "--cap-drop", "ALL"};
  for (const std::string& dir : kSandboxSystemDirs) {
    std::error_code ec;
    // Looks at the entry itself and does not follow a link, so a /bin that points to usr/bin is
    // recreated as a link and not bound as a second folder.
    auto st = fs::symlink_status(dir, ec);
    if (ec || !fs::exists(st)) continue;
    if (fs::is_symlink(st)) {
      fs::path target = fs::read_symlink(dir, ec);
      if (!ec) a.insert(a.end(), {"--symlink", target.string(), dir});
    } else if (fs::is_directory(st)) {
      a.insert(a.end(), {"--ro-bind", dir, dir});
    }
  }
  a.insert(a.end(), {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
  // Comes after the tmpfs on /tmp, which would otherwise hide a site folder lying below /tmp.
  a.insert(a.end(), {"--bind", plan.siteReal, plan.site});
  // Comes after the site, so a read-only path inside the site stays read-only.
  for (const auto& [real, seen] : plan.readOnly) a.insert(a.end(), {"--ro-bind", real, seen});
  a.insert(a.end(), {"--chdir", plan.site, "--"});
  return a;
}

std::vector<std::pair<std::string, std::string>> sandboxEnv() {
  return {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
          {"HOME", "/tmp"},
          {"TMPDIR", "/tmp"},
          {"LANG", "C.UTF-8"},
          {"POWERSHELL_TELEMETRY_OPTOUT", "1"},
          {"DOTNET_CLI_TELEMETRY_OPTOUT", "1"}};
}

core::Result<std::string> lookPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (true) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty element means the working folder, which is never searched
    // for a program the tool starts.
    if (!dir.empty() && dir.starts_with('/')) {
      fs::path candidate = fs::path(dir) / name;
      std::error_code ec;
      // A folder can carry the execute permission too, hence the test for a regular file first.
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return core::Error(name + ": executable file not found in $PATH");
}

}  // namespace tevako::kernel::tool::capability::internal
