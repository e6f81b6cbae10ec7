/*
 * Reads the installed version from the run folder and lets through only text of the right shape:
 * ReadLocal finds the folder, ReadFile reads, trims and checks the content with ValidVersion.
 */
#include "selfupdate/version.h"

#include <fmt/format.h>

#include "core/files.h"
#include "core/path.h"
#include "core/regex.h"
#include "core/text.h"
#include "rundir/rundir.h"

namespace tevako::selfupdate {

namespace {
// Checks the shape only, not the calendar: "99999999.999999" passes too.
const core::Pattern kVersion{R"([0-9]{8}\.[0-9]{6})"};
}  // namespace

bool ValidVersion(std::string_view text) { return core::fullMatch(kVersion, core::text::trim(text)); }

core::Result<std::string> ReadFile(const std::string& path) {
  auto content = core::readFile(path);
  if (!content.ok()) {
    if (content.error().is(core::kFileNotFound)) {
      return core::Error(fmt::format("本机缺少 VERSION 文件（已查 {}），请使用发行包运行后再检查更新", path));
    }
    return content.error();
  }
  // Trimming first lets a file that ends in a newline yield the bare version.
  std::string version(core::text::trim(*content));
  if (!ValidVersion(version)) {
    return core::Error(
        fmt::format("VERSION 内容不是合法版本号（须 YYYYMMDD.HHMMSS）: {}", core::text::quote(version)));
  }
  return version;
}

core::Result<std::string> ReadLocal() {
  auto root = rundir::Root();
  if (!root.ok()) return root.error();
  return ReadFile(core::path::join(*root, kVersionFile));
}

}  // namespace tevako::selfupdate
