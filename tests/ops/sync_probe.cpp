#include "sync_probe.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>

namespace tevako::ops::testing {
namespace {

std::mutex gMu;
std::vector<std::string>* gSynced = nullptr;  // guarded by gMu; set while a probe lives

void note(int fd) {
  std::lock_guard lock(gMu);
  if (!gSynced) return;
  char buf[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n > 0) gSynced->emplace_back(buf, static_cast<size_t>(n));
}

}  // namespace

SyncProbe::SyncProbe() {
  std::lock_guard lock(gMu);
  gSynced = new std::vector<std::string>();
}

SyncProbe::~SyncProbe() {
  std::lock_guard lock(gMu);
  delete gSynced;
  gSynced = nullptr;
}

std::vector<std::string> SyncProbe::synced() const {
  std::lock_guard lock(gMu);
  return *gSynced;
}

}  // namespace tevako::ops::testing

// Defined in the program, these take the place of the C library's for every
// caller in it, shared libraries included; they pass each call on.
extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  tevako::ops::testing::note(fd);
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
  tevako::ops::testing::note(fd);
  return real(fd);
}
