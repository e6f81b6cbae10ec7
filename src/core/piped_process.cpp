#include "core/piped_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/files.h"
#include "core/internal/spawn.h"
#include "core/path.h"

namespace tevako::core {

namespace {

// Where a failed child stopped, written to the status pipe before it exits.
enum Stage : int { kStageSetup = 1, kStageDir, kStageGroup, kStageUser, kStageExec };

struct ChildFailure {
  int stage;
  int err;
};

// The kernel sends a child its parent-death signal when the *thread* that
// forked it ends, not the process. Forking from a thread that lives as long
// as the program makes "the child dies with the program" true whichever
// short-lived thread asked for the launch.
class LauncherThread {
 public:
  static LauncherThread& get() {
    // Never destroyed: the thread waits on it until the program ends. A
    // forked copy of this program has no launcher thread (fork keeps only
    // the calling thread), so it makes its own.
    static std::mutex mu;
    static LauncherThread* l = nullptr;
    std::lock_guard lock(mu);
    if (!l || l->pid_ != ::getpid()) l = new LauncherThread;
    return *l;
  }
  // Runs `job` on the launcher thread and waits for it.
  void run(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    auto done = task.get_future();
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(task));
    }
    cv_.notify_one();
    done.wait();
  }

 private:
  LauncherThread() {
    std::thread([this] {
      for (;;) {
        std::packaged_task<void()> task;
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [&] { return !jobs_.empty(); });
          task = std::move(jobs_.front());
          jobs_.pop_front();
        }
        task();
      }
    }).detach();
  }
  const pid_t pid_ = ::getpid();  // the process this launcher serves
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<void()>> jobs_;  // guarded by mu_
};

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset(int v = -1) {
    if (fd >= 0) ::close(fd);
    fd = v;
  }
  int release() { return std::exchange(fd, -1); }
};

Status pipePair(Fd& r, Fd& w) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return osError("making a pipe", errno);
  r.reset(fds[0]);
  w.reset(fds[1]);
  return okStatus();
}

// The program's path: as given when it holds "/" (a relative one from the
// working folder, which exec resolves after chdir), else found in PATH.
std::optional<std::string> resolveProgram(const std::string& prog) {
  if (prog.find('/') != std::string::npos) return prog;
  const char* env = std::getenv("PATH");
  std::string_view rest = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string candidate = path::join(dir.empty() ? "." : dir, prog);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// In the forked child: only async-signal-safe calls from here to exec.
[[noreturn]] void childMain(const char* prog, char* const* argv, char* const* envp, const char* dir,
                            int in, int out, int cmdRead, int replyWrite, int statusWrite,
                            const PipedProcessOptions& opts, pid_t parent) {
  auto fail = [&](int stage) {
    ChildFailure f{stage, errno};
    [[maybe_unused]] ssize_t r = ::write(statusWrite, &f, sizeof f);
    ::_exit(127);
  };
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
  if (::setpgid(0, 0) != 0) fail(kStageSetup);
  // Lift every source above the targets first, so placing one never
  // overwrites another that is still to be placed.
  int src[5] = {in, out, out, cmdRead, replyWrite};
  for (int& fd : src) {
    fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (fd < 0) fail(kStageSetup);
  }
  // dup2 clears close-on-exec on the target only; the sources go at exec.
  for (int target = 0; target < 5; ++target) {
    if (::dup2(src[target], target) < 0) fail(kStageSetup);
  }
  // A descriptor someone opened without close-on-exec (a library, another
  // thread) must not reach the program either. Marked rather than closed:
  // the status pipe has to stay open until exec. Older kernels lack this;
  // our own descriptors are close-on-exec anyway.
  ::syscall(SYS_close_range, 5U, ~0U, CLOSE_RANGE_CLOEXEC);
  if (dir && ::chdir(dir) != 0) fail(kStageDir);
  if (opts.gid) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(*opts.gid) != 0) fail(kStageGroup);
  }
  if (opts.uid && ::setuid(*opts.uid) != 0) fail(kStageUser);
  // After the switch: changing credentials clears the parent-death signal.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(kStageSetup);
  if (::getppid() != parent) ::_exit(127);  // the program already ended
  ::execve(prog, argv, envp);
  fail(kStageExec);
  ::_exit(127);
}

std::string stageText(const ChildFailure& f, const PipedProcessOptions& opts) {
  switch (f.stage) {
    case kStageDir: return fmt::format("working folder {}", opts.dir.string());
    case kStageGroup: return fmt::format("switching to group {}", opts.gid ? *opts.gid : 0);
    case kStageUser: return fmt::format("switching to user {}", opts.uid ? *opts.uid : 0);
    case kStageExec: return "";
    default: return "setting up";
  }
}

}  // namespace

PipedProcess::~PipedProcess() {
  kill();
  wait();
  closeCommands();
  if (replyFd_ >= 0) ::close(replyFd_);
  if (outputFd_ >= 0) ::close(outputFd_);
}

ssize_t PipedProcess::writeCommands(const char* data, size_t n) {
  return internal::writeNoSigpipe(commandFd_, data, n);
}

void PipedProcess::closeCommands() {
  if (commandFd_ >= 0) ::close(std::exchange(commandFd_, -1));
}

void PipedProcess::kill() {
  std::lock_guard lock(mu_);
  // Until it is reaped the leader's pid, and so its group id, stays ours.
  if (!reaped_) ::kill(-pid_, SIGKILL);
}

int PipedProcess::wait() {
  std::lock_guard waiting(waitMu_);
  {
    std::lock_guard lock(mu_);
    if (reaped_) return status_;
  }
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard lock(mu_);
  ::kill(-pid_, SIGKILL);  // what it left behind in its group goes with it
  status_ = internal::reap(pid_);
  reaped_ = true;
  return status_;
}

Result<std::unique_ptr<PipedProcess>> startPipedProcess(const PipedProcessOptions& opts) {
  TEVAKO_RETURN_IF_ERROR(internal::checkLaunch(opts.argv, opts.dir, opts.env));
  const std::string& name = opts.argv[0];
  std::optional<std::string> prog = resolveProgram(name);
  if (!prog) return osError(fmt::format("starting {:?}", name), ENOENT);

  std::vector<std::string> argvStore(opts.argv);
  std::vector<char*> argv = internal::pointers(argvStore);
  std::vector<std::string> envStore = internal::buildEnv(opts.envMode, opts.env);
  std::vector<char*> envp = internal::pointers(envStore);
  std::string dir = opts.dir.string();

  Fd cmdRead, cmdWrite, replyRead, replyWrite, outRead, outWrite, statusRead, statusWrite, null;
  TEVAKO_RETURN_IF_ERROR(pipePair(cmdRead, cmdWrite));
  TEVAKO_RETURN_IF_ERROR(pipePair(replyRead, replyWrite));
  TEVAKO_RETURN_IF_ERROR(pipePair(outRead, outWrite));
  TEVAKO_RETURN_IF_ERROR(pipePair(statusRead, statusWrite));
  null.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null.fd < 0) return osError(fmt::format("starting {:?}: opening /dev/null", name), errno);

  pid_t parent = ::getpid();
  pid_t pid = -1;
  int forkErr = 0;
  LauncherThread::get().run([&] {
    pid = ::fork();
    if (pid == 0) {
      childMain(prog->c_str(), argv.data(), envp.data(), dir.empty() ? nullptr : dir.c_str(), null.fd,
                outWrite.fd, cmdRead.fd, replyWrite.fd, statusWrite.fd, opts, parent);
    }
    forkErr = errno;
  });
  if (pid < 0) return osError(fmt::format("starting {:?}", name), forkErr);

  std::unique_ptr<PipedProcess> p(new PipedProcess);
  p->pid_ = pid;
  cmdRead.reset();
  replyWrite.reset();
  outWrite.reset();
  statusWrite.reset();
  null.reset();

  // The status pipe closes at a successful exec; a failure arrives first.
  ChildFailure f{};
  ssize_t n;
  while ((n = ::read(statusRead.fd, &f, sizeof f)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof f)) {
    p->wait();
    std::string stage = stageText(f, opts);
    return osError(stage.empty() ? fmt::format("starting {:?}", name)
                                 : fmt::format("starting {:?}: {}", name, stage),
                   f.err);
  }
  p->commandFd_ = cmdWrite.release();
  p->replyFd_ = replyRead.release();
  p->outputFd_ = outRead.release();
  return p;
}

}  // namespace tevako::core
