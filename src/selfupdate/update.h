// Updating the program in place from release packages of the management
// service: asking whether a newer version exists, and installing one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "quib/client.h"

namespace tevako::selfupdate {

// What the release check said, as the page sees it.
struct CheckResult {
  std::string currentVersion;  // the installed version
  bool hasUpdate = false;
  std::string latestVersion;
  std::string filename;
  std::string packageHash;
  int64_t sizeBytes = 0;

  // {"currentVersion", "hasUpdate", "latestVersion", "filename",
  // "packageHash", "sizeBytes"} in that order.
  core::json::OrderedJson toJson() const;
};

// A package download stops with an error past this many bytes when the
// release check gives no size.
inline constexpr int64_t kMaxPackageBytes = int64_t{1} << 30;

// Reads the installed version and asks `client`'s release check about it.
// `out` is reset first; it then holds `currentVersion` as soon as the
// version is read, and everything else only when the check succeeded. The
// error is that of ReadLocal or of the check.
core::Status Check(const core::Context& ctx, const quib::Client& client, CheckResult& out);

// Downloads, verifies and installs the package of `requested` (trimmed; the
// latest package when empty) into the run folder, then starts the installed
// program detached in the run folder. `installed` receives the package's
// version once its files are in place — also when only the restart then
// fails ("新版本已装好，但自动重启失败（请手动再开一次）: …"); it is empty
// on every other failure. Any failure before the install leaves the run
// folder as it was; a failed install puts the old files back.
//
// Besides the hash that the download declares, the package must match the
// hash and size that the release check gives for the version being
// installed, the service must be reached over https (loopback excepted),
// and the download is cut at that size (kMaxPackageBytes without one).
core::Status Apply(const core::Context& ctx, const quib::Client& client, std::string_view requested,
                   std::string& installed);

namespace internal {
// Apply with the running program's file name given as `exeName`.
core::Status applyAs(const core::Context& ctx, const quib::Client& client, std::string_view requested,
                     const std::string& exeName, std::string& installed);
}  // namespace internal

}  // namespace tevako::selfupdate
