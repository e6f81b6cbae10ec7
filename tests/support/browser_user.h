// Running Debian's Chromium in tests as an unprivileged user: Chromium
// refuses to run as root with its sandbox on, and the sandbox stays on.
// Used by the benchmarks too, so it reports set-up faults on standard
// error (the browser then fails to start, which the caller sees).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "core/piped_process.h"

namespace tevako::testing {

struct BrowserUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  bool switched = false;  // true when the browser runs as someone other than us
};

// The user browser tests run the browser as: when the tests run as root, the
// system user "tevako-browser" (created on first need, reused afterwards; a
// lock keeps test programs started together from racing), else the current
// user.
const BrowserUser& browserUser();

// A folder the browser user owns, for its profile, home and temporary
// files; removed with everything in it at destruction.
class BrowserHome {
 public:
  BrowserHome();
  ~BrowserHome();
  BrowserHome(const BrowserHome&) = delete;
  BrowserHome& operator=(const BrowserHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The profile folder inside it (not made: the browser makes it).
  std::string profile() const { return (path_ / "profile").string(); }

  // The process set-up hook for the engine: runs the browser as the
  // browser user with HOME and TMPDIR here, and adds the flags this
  // offline machine needs (no background or component-update traffic).
  void adjust(core::PipedProcessOptions& o) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tevako::testing
