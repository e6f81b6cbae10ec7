#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/files.h"
#include "core/internal/spawn.h"

extern char** environ;

namespace tevako::core {

namespace {

namespace ch = std::chrono;
using internal::buildEnv;
using internal::pointers;
using internal::reap;
using internal::writeNoSigpipe;

Status checkOptions(const ProcessOptions& o) { return internal::checkLaunch(o.argv, o.dir, o.env); }

// Owns one descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

Status makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return osError("making a pipe", errno);
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return okStatus();
}

// Only our ends are non-blocking; the child's stay blocking as programs expect.
Status setNonBlocking(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) return osError("setting up a pipe", errno);
  return okStatus();
}

// The end of one output stream.
struct Sink {
  UniqueFd fd;
  std::string* data;
  size_t cap;
  bool* truncated;

  // Reads what is there now. Returns false on a read error (errno set).
  bool drain() {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n > 0) {
        size_t take = std::min(static_cast<size_t>(n), cap - std::min(cap, data->size()));
        data->append(buf, take);
        if (take < static_cast<size_t>(n)) *truncated = true;
        continue;
      }
      if (n == 0) {
        fd.reset();
        return true;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return true;
      return false;
    }
  }
};

// An eventfd that the context's callback writes to. Shared with the callback
// because the context may still be running it after our registration is
// gone; the descriptor must stay open (and not be reused) until then.
struct Waker {
  UniqueFd fd;
  void wake() const {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(fd.get(), &one, sizeof one);
  }
};

// glibc 2.36 declares pidfd_open() without C linkage for C++, so call the
// kernel directly. A pidfd is always close-on-exec.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void killGroup(pid_t pid) { ::kill(-pid, SIGKILL); }

// True when the child has ended, without reaping it: while it is a zombie
// its pid (and so its process group id) cannot be reused, so killing the
// group stays safe.
bool childEnded(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == pid;
    }
    if (errno != EINTR) return true;  // ECHILD: someone else reaped it
  }
}

class Spawner {
 public:
  Spawner() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~Spawner() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Starts opts.argv with the three descriptors as its standard streams.
Result<pid_t> spawnChild(const ProcessOptions& opts, int in, int out, int err) {
  const std::string& prog = opts.argv[0];
  std::vector<std::string> argvStore(opts.argv);
  std::vector<char*> argv = pointers(argvStore);
  std::vector<std::string> envStore = buildEnv(opts.envMode, opts.env);
  std::vector<char*> envp = pointers(envStore);

  Spawner sp;
  // dup2 in the child clears close-on-exec on 0, 1 and 2 only; every other
  // descriptor of ours stays behind.
  int rc = posix_spawn_file_actions_adddup2(&sp.actions_, in, STDIN_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&sp.actions_, out, STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&sp.actions_, err, STDERR_FILENO);
  if (rc == 0 && !opts.dir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&sp.actions_, opts.dir.c_str());
  }
  // Own process group, so one kill reaches the grandchildren; a clean
  // signal mask and default dispositions, whatever this thread blocks or
  // this program ignores (a child that inherits an ignored SIGPIPE
  // misbehaves in pipelines).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A new session also makes the child the leader of a new group, whose id
  // is its pid, so the group kill of runProcess reaches the same processes.
  const short groupFlag = opts.newSession ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&sp.attr_, groupFlag | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (rc == 0 && !opts.newSession) rc = posix_spawnattr_setpgroup(&sp.attr_, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&sp.attr_, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&sp.attr_, &all);
  if (rc != 0) return osError(fmt::format("starting {:?}: preparing", prog), rc);

  pid_t pid = -1;
  bool isPath = prog.find('/') != std::string::npos;
  rc = isPath ? ::posix_spawn(&pid, prog.c_str(), &sp.actions_, &sp.attr_, argv.data(), envp.data())
              : ::posix_spawnp(&pid, prog.c_str(), &sp.actions_, &sp.attr_, argv.data(), envp.data());
  if (rc != 0) return osError(fmt::format("starting {:?}", prog), rc);
  return pid;
}

}  // namespace

Result<ProcessResult> runProcess(const Context& ctx, const ProcessOptions& opts) {
  TEVAKO_RETURN_IF_ERROR(checkOptions(opts));
  ProcessResult res;
  if (ctx.err()) {
    res.cancelled = true;
    return res;
  }
  const std::string& prog = opts.argv[0];
  auto failStart = [&](std::string_view what, int err) {
    return osError(fmt::format("starting {:?}: {}", prog, what), err);
  };

  UniqueFd inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (opts.input) {
    TEVAKO_RETURN_IF_ERROR(makePipe(inRead, inWrite));
  } else {
    inRead.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!inRead.valid()) return failStart("opening /dev/null", errno);
  }
  TEVAKO_RETURN_IF_ERROR(makePipe(outRead, outWrite));
  TEVAKO_RETURN_IF_ERROR(makePipe(errRead, errWrite));

  TEVAKO_ASSIGN_OR_RETURN(pid_t pid, spawnChild(opts, inRead.get(), outWrite.get(), errWrite.get()));
  // The child holds its ends now; ours must close so end of file arrives.
  inRead.reset();
  outWrite.reset();
  errWrite.reset();

  // From here on the child runs: every exit path kills and reaps it.
  bool reaped = false;
  auto abandon = [&](Error e) -> Result<ProcessResult> {
    if (!reaped) {
      killGroup(pid);
      reap(pid);
    }
    return e;
  };

  Sink sinks[2] = {{std::move(outRead), &res.out, opts.stdoutCap, &res.outTruncated},
                   {std::move(errRead), &res.err, opts.stderrCap, &res.errTruncated}};
  for (auto& s : sinks) {
    if (Status st = setNonBlocking(s.fd.get()); !st.ok()) return abandon(st.error());
  }
  std::string_view pendingInput = opts.input ? std::string_view(*opts.input) : std::string_view();
  if (inWrite.valid()) {
    if (pendingInput.empty()) {
      inWrite.reset();
    } else if (Status st = setNonBlocking(inWrite.get()); !st.ok()) {
      return abandon(st.error());
    }
  }

  // A pidfd becomes readable when the child ends, so poll() wakes for it
  // like for the pipes. Kernels without it get a short tick instead.
  UniqueFd pidfd(pidfdOpen(pid));
  auto waker = std::make_shared<Waker>();
  waker->fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!waker->fd.valid()) return abandon(osError("waiting for the process", errno));
  Context::Registration reg = ctx.onDone([waker] { waker->wake(); });

  using SteadyClock = Context::Clock;
  std::optional<SteadyClock::time_point> deadline = ctx.deadline();
  if (opts.timeout > ch::nanoseconds::zero()) {
    auto own = SteadyClock::now() + opts.timeout;
    if (!deadline || own < *deadline) deadline = own;
  }

  bool killed = false;
  int status = 0;
  for (;;) {
    // A program that ended by itself before we noticed the time or the
    // context is not reported as killed.
    if (!reaped && childEnded(pid)) {
      // Whatever the program left running in its group goes with it.
      killGroup(pid);
      status = reap(pid);
      reaped = true;
    }
    if (!reaped && !killed) {
      // Time first: when the context's own deadline is the one that passed,
      // asking the context afterwards reports it as ended.
      bool late = deadline && SteadyClock::now() >= *deadline;
      bool ctxDone = ctx.err().has_value();
      if (ctxDone || late) {
        (ctxDone ? res.cancelled : res.timedOut) = true;
        killGroup(pid);
        killed = true;
      }
    }
    // After a kill, or once the leader is gone and time is up, only what
    // is already in the pipes is taken.
    bool stopReading = reaped && (killed || (deadline && SteadyClock::now() >= *deadline) ||
                                  ctx.err().has_value());
    if (stopReading) {
      for (auto& s : sinks) {
        if (s.fd.valid()) {
          s.drain();
          s.fd.reset();
        }
      }
    }
    if (reaped && !sinks[0].fd.valid() && !sinks[1].fd.valid()) break;

    std::vector<pollfd> fds;
    int sinkIndex[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      if (sinks[i].fd.valid()) {
        sinkIndex[i] = static_cast<int>(fds.size());
        fds.push_back({sinks[i].fd.get(), POLLIN, 0});
      }
    }
    int inIndex = -1;
    if (inWrite.valid() && !killed) {
      inIndex = static_cast<int>(fds.size());
      fds.push_back({inWrite.get(), POLLOUT, 0});
    }
    if (!reaped && pidfd.valid()) fds.push_back({pidfd.get(), POLLIN, 0});
    // Once signalled the waker stays readable; after the kill it has done its job.
    if (!killed) fds.push_back({waker->fd.get(), POLLIN, 0});

    int waitMs = -1;
    if (!reaped && !pidfd.valid()) waitMs = 10;
    if (deadline && !killed) {
      auto left = ch::ceil<ch::milliseconds>(*deadline - SteadyClock::now()).count();
      left = std::clamp<decltype(left)>(left, 0, 24 * 3600 * 1000);
      waitMs = waitMs < 0 ? static_cast<int>(left) : std::min(waitMs, static_cast<int>(left));
    }
    int n = ::poll(fds.data(), fds.size(), waitMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(osError(fmt::format("waiting for {:?}", prog), errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (sinkIndex[i] >= 0 && fds[sinkIndex[i]].revents != 0 && !sinks[i].drain()) {
        return abandon(osError(fmt::format("reading from {:?}", prog), errno));
      }
    }
    if (inIndex >= 0 && fds[inIndex].revents != 0) {
      ssize_t w = writeNoSigpipe(inWrite.get(), pendingInput.data(), pendingInput.size());
      if (w >= 0) {
        pendingInput.remove_prefix(static_cast<size_t>(w));
        if (pendingInput.empty()) inWrite.reset();
      } else if (errno == EPIPE) {
        inWrite.reset();  // the program does not want the rest
      } else if (errno != EAGAIN && errno != EINTR) {
        return abandon(osError(fmt::format("writing to {:?}", prog), errno));
      }
    }
    if (killed) inWrite.reset();
  }

  if (status >= 0 && WIFEXITED(status)) res.exitCode = WEXITSTATUS(status);
  if (status >= 0 && WIFSIGNALED(status)) res.signal = WTERMSIG(status);
  return res;
}

Status startProcess(const ProcessOptions& opts) {
  TEVAKO_RETURN_IF_ERROR(checkOptions(opts));
  UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null.valid()) return osError(fmt::format("starting {:?}: opening /dev/null", opts.argv[0]), errno);
  TEVAKO_ASSIGN_OR_RETURN(pid_t pid, spawnChild(opts, null.get(), null.get(), null.get()));
  // Someone has to wait for the child or it stays a zombie until this
  // process ends; a small detached thread does, and only for that pid.
  std::thread([pid] { reap(pid); }).detach();
  return okStatus();
}

}  // namespace tevako::core
