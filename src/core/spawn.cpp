/*
 * Prepares what a child process is started with, and handles writing to pipes and collecting the
 * exit status. checkLaunch refuses input that could not reach the child unchanged; buildEnv and
 * pointers lay the strings out as the null-terminated arrays that POSIX spawn calls take. buildEnv
 * joins names and values unchecked, so it relies on checkLaunch having passed them.
 */
#include "core/internal/spawn.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "core/files.h"

extern char** environ;

namespace tevako::core::internal {

static bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

Status checkLaunch(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                   const std::vector<std::pair<std::string, std::string>>& env) {
  if (argv.empty() || argv[0].empty()) return Error("starting process: no program given");
  for (const auto& a : argv) {
    if (hasNul(a)) return Error(fmt::format("starting {:?}: an argument holds a NUL byte", argv[0]));
  }
  for (const auto& [name, value] : env) {
    // With "=" allowed in a name, "A=B" set to "c" would become "A=B=c" and be read as A holding
    // "B=c".
    if (name.empty() || name.find('=') != std::string::npos || hasNul(name) || hasNul(value)) {
      return Error(fmt::format("starting {:?}: bad environment variable {:?}", argv[0], name));
    }
  }
  if (!dir.empty()) {
    if (hasNul(dir.native())) {
      return Error(fmt::format("starting {:?}: the working folder holds a NUL byte", argv[0]));
    }
    // posix_spawn reports a missing folder like a missing program; say which.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
      return osError(fmt::format("starting {:?}: working folder {}", argv[0], dir.string()), errno);
    }
    if (!S_ISDIR(st.st_mode)) {
      return Error(fmt::format("starting {:?}: working folder {}: not a folder", argv[0], dir.string()));
    }
  }
  return okStatus();
}

std::vector<std::string> buildEnv(EnvMode mode, const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> out;
  if (mode == EnvMode::kInherit && environ) {
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      std::string_view name = entry.substr(0, entry.find('='));
      // An inherited PATH is left out when `env` names PATH, so the child never gets both entries.
      bool replaced = std::any_of(env.begin(), env.end(),
                                  [&](const auto& kv) { return kv.first == name; });
      if (!replaced) out.emplace_back(entry);
    }
  }
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// The result points into the strings of `v`, so `v` must outlive it and stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  p.reserve(v.size() + 1);
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Reaps the child; -1 when it was reaped elsewhere.
int reap(pid_t pid) {
  // The raw wait status, to be read with WIFEXITED and its kin, not an exit code.
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return -1;
  }
}

// write() that turns a reader gone away into EPIPE without raising SIGPIPE,
// which would otherwise end the whole program unless someone ignored it.
ssize_t writeNoSigpipe(int fd, const char* p, size_t n) {
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigpending(&pending);
  // A SIGPIPE already pending is not ours to consume; pending ones merge into one, so taking it
  // would lose the earlier signal.
  bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t r = ::write(fd, p, n);
  int err = errno;
  if (r < 0 && err == EPIPE && !wasPending) {
    // Consume the SIGPIPE this write raised before unblocking it.
    struct timespec zero {};
    // The zero timeout keeps this from hanging when SIGPIPE is ignored and none is pending.
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The signal calls may have overwritten errno; the caller needs the one from write.
  errno = err;
  return r;
}

}  // namespace tevako::core::internal
