/*
 * Picks the run folder from the first source that yields one: a non-blank environment value, the
 * program's own folder, or the nearest folder at or above the working folder whose build file
 * names the project. An executable in a scratch build folder falls through to that climb. Files
 * are read only through the supplied callback, and without one the climb ends in the error.
 */
#include "rundir/internal/root_rules.h"

#include "core/path.h"

#include <fmt/format.h>

#include "core/text.h"

namespace tevako::rundir::internal {

namespace {

std::string_view baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t i = p.rfind('/');
  return i == std::string_view::npos ? p : p.substr(i + 1);
}

std::string parentOf(const std::string& p) {
  size_t i = p.rfind('/');
  if (i == std::string::npos) return ".";
  if (i == 0) return "/";
  return core::path::clean(std::string_view(p).substr(0, i));
}

// Only `s` is lowered, so `prefix` must already be lower case or nothing matches.
bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && core::text::lowerAscii(s.substr(0, prefix.size())) == prefix;
}

}  // namespace

bool isTempBuildDir(std::string_view dir) {
  if (startsWithFold(baseName(dir), kTempBuildPrefix)) return true;
  std::string lowered = core::text::lowerAscii(dir);
  // Catches folders deeper in the scratch tree: "/r/CMakeFiles/x" has the base name "x" but holds
  // "/cmakefiles". The base name test above still covers a relative "CMakeFiles", which has no
  // slash.
  return lowered.find("/" + std::string(kTempBuildPrefix)) != std::string::npos;
}

bool isRepoMarker(std::string_view content) {
  size_t pos = 0;
  while (pos <= content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = core::text::trim(content.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // CMake command names ignore letter case; the version requirement may
    // come before the project line.
    std::string lowered = core::text::lowerAscii(line);
    if (lowered.rfind("cmake_minimum_required", 0) == 0) continue;
    // The first line that counts decides; a later project call is not looked at.
    if (lowered.rfind("project", 0) != 0) return false;
    std::string_view rest = core::text::trimLeft(line.substr(7));
    if (rest.empty() || rest[0] != '(') return false;
    rest = core::text::trimLeft(rest.substr(1));
    // Without a delimiter `stop` is npos and the whole rest is compared, so "project(tevako"
    // matches while "project(tevako2)" does not.
    size_t stop = rest.find_first_of(" \t\r)");
    return rest.substr(0, stop) == kProjectName;
  }
  return false;
}

core::Result<std::string> chooseRoot(const RootInputs& in) {
  if (in.env) {
    std::string_view v = core::text::trim(*in.env);
    if (!v.empty()) return core::path::clean(v);
  }
  if (in.exe && !in.exe->empty()) {
    std::string dir = parentOf(core::path::clean(*in.exe));
    if (!isTempBuildDir(dir)) return dir;
  }
  // Development: climb from the working folder to the repository root.
  std::string dir = core::path::clean(in.cwd);
  for (;;) {
    std::string file = dir == "/" ? "/" + std::string(kBuildFile) : dir + "/" + std::string(kBuildFile);
    if (in.read) {
      if (auto content = in.read(file); content && isRepoMarker(*content)) {
        return dir == "/" ? "/" + std::string(kDevRunDir) : dir + "/" + std::string(kDevRunDir);
      }
    }
    std::string up = parentOf(dir);
    // parentOf returns "/" for "/" and "." for a name without a slash, so both ends of the climb
    // stop here, after their own build file was tried.
    if (up == dir || dir == "." ) break;
    dir = up;
  }
  return core::Error(fmt::format(
      "开发模式下没有找到项目 {} 的构建描述文件 {}：请在仓库目录里运行，或设置环境变量 {}",
      kProjectName, kBuildFile, kEnvVar));
}

}  // namespace tevako::rundir::internal
