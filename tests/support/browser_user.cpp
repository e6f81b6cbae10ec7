/*
 * Chooses the user that browser tests run Chromium as, and prepares a folder and process options
 * for it. The user is worked out once per process; a BrowserHome then makes a temporary folder and
 * hands it to that user, and adjust puts the ids, environment and flags into the options of a
 * browser about to be started.
 */
#include "support/browser_user.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include <cstdio>

#include "core/process.h"

namespace tevako::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUserName = "tevako-browser";

bool lookUp(const char* name, BrowserUser& u) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // u is written only after a successful lookup, so a failed one leaves it as it was.
  if (::getpwnam_r(name, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  u.uid = pw.pw_uid;
  u.gid = pw.pw_gid;
  u.name = name;
  return true;
}

BrowserUser findOrCreate() {
  BrowserUser u;
  if (::geteuid() != 0) {
    u.uid = ::geteuid();
    u.gid = ::getegid();
    u.name = "(current user)";
    return u;
  }
  u.switched = true;
  if (lookUp(kUserName, u)) return u;
  // Test programs run side by side: one creates, the others wait and reuse.
  int lock = ::open("/run/lock/tevako-browser-user.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) lock = ::open("/tmp/.tevako-browser-user.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  // Looked up again under the lock, since another program may have created the user while this one
  // waited.
  if (!lookUp(kUserName, u)) {
    core::ProcessOptions o{.argv = {"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                                    "/nonexistent", "--shell", "/usr/sbin/nologin", kUserName}};
    auto r = core::runProcess(core::Context::background(), o);
    // The lookup decides, not the result of useradd, so a user that exists by now is accepted
    // however it came about.
    if (!lookUp(kUserName, u)) {
      std::fprintf(stderr, "cannot create the browser test user: %s\n",
                   (r.ok() ? r->err : r.error().message()).c_str());
      lookUp("nobody", u);
    }
  }
  // Closing the descriptor releases the lock; the lock file itself stays for the next program.
  if (lock >= 0) ::close(lock);
  return u;
}

}  // namespace

const BrowserUser& browserUser() {
  static const BrowserUser u = findOrCreate();
  return u;
}

BrowserHome::BrowserHome() {
  // Not inside a test's private folder: the browser user must reach it.
  std::string tmpl = "/tmp/tevako-browser-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in place. On failure path_ stays empty, which tells the destructor
  // to remove nothing.
  if (!::mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "mkdtemp: %s\n", std::strerror(errno));
    return;
  }
  path_ = tmpl;
  const BrowserUser& u = browserUser();
  // mkdtemp gives the folder mode 0700, so without the change of owner the other user could not
  // enter it.
  if (u.switched && ::chown(path_.c_str(), u.uid, u.gid) != 0) {
    std::fprintf(stderr, "chown %s: %s\n", path_.c_str(), std::strerror(errno));
  }
}

BrowserHome::~BrowserHome() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code form does not throw on file system errors, which would end the program from a
  // destructor.
  fs::remove_all(path_, ec);
}

void BrowserHome::adjust(core::PipedProcessOptions& o) const {
  const BrowserUser& u = browserUser();
  if (u.switched) {
    o.uid = u.uid;
    o.gid = u.gid;
  }
  o.env.emplace_back("HOME", path_.string());
  o.env.emplace_back("TMPDIR", path_.string());
  // No outside network here: nothing in the background may wait for it.
  auto at = o.argv.end();
  for (auto it = o.argv.begin(); it != o.argv.end(); ++it) {
    if (*it == "--remote-debugging-pipe") at = it;
  }
  // The flags go in front of --remote-debugging-pipe, or at the end when it is absent.
  o.argv.insert(at, {"--disable-background-networking", "--disable-component-update", "--disable-sync"});
}

}  // namespace tevako::testing
