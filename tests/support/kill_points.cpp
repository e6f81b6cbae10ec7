#include "support/kill_points.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace tevako::testing {

namespace {

bool changesFiles(const __ptrace_syscall_info& info) {
  const auto& args = info.entry.args;
  switch (info.entry.nr) {
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2:
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_unlink:
    case SYS_unlinkat:
    case SYS_mkdir:
    case SYS_mkdirat:
    case SYS_rmdir:
    case SYS_ftruncate:
    case SYS_truncate:
    case SYS_link:
    case SYS_linkat:
    case SYS_symlink:
    case SYS_symlinkat:
    case SYS_fallocate:
    case SYS_copy_file_range:
    case SYS_sendfile:
    case SYS_chmod:
    case SYS_fchmod:
    case SYS_fchmodat:
    case SYS_creat:
      return true;
    case SYS_open:
      return (args[1] & (O_CREAT | O_TRUNC)) != 0;
    case SYS_openat:
      return (args[2] & (O_CREAT | O_TRUNC)) != 0;
    default:
      return false;
  }
}

// Halves the byte count of the write `info` stands at the entry of, so that
// only its first half is written; false when it cannot.
bool halveWrite(pid_t tid, const __ptrace_syscall_info& info) {
#if defined(__x86_64__)
  if (info.entry.nr != SYS_write && info.entry.nr != SYS_pwrite64) return false;
  user_regs_struct regs{};
  if (::ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0 || regs.rdx < 2) return false;
  regs.rdx /= 2;
  return ::ptrace(PTRACE_SETREGS, tid, nullptr, &regs) == 0;
#else
  (void)tid;
  (void)info;
  return false;
#endif
}

}  // namespace

KillRun runKilledAt(int killAt, const std::function<void()>& prepare, const std::function<void()>& stopped,
                    const std::function<void()>& work, bool tear) {
  KillRun out;
  pid_t tearing = 0;  // the thread whose halved write runs before the kill
  const pid_t child = ::fork();
  if (child < 0) {
    out.traced = false;
    return out;
  }
  if (child == 0) {
    prepare();
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(100);
    ::raise(SIGSTOP);
    work();
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
    // The child ended before stopping: PTRACE_TRACEME was refused, or
    // `prepare` failed.
    out.traced = false;
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    return out;
  }
  stopped();
  // EXITKILL: a tracer that dies takes the child with it.
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
           reinterpret_cast<void*>(static_cast<intptr_t>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL |
                                                         PTRACE_O_TRACECLONE)));
  ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
  for (;;) {
    const pid_t tid = ::waitpid(-1, &status, __WALL);
    if (tid < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == child) break;
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    const int sig = WSTOPSIG(status);
    int deliver = 0;
    if (sig == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (tid == tearing) {
        // The exit of the halved write: its first half is on disk.
        ::kill(child, SIGKILL);
        out.killed = true;
        tearing = 0;
      } else if (!out.killed &&
                 ::ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                 info.op == PTRACE_SYSCALL_INFO_ENTRY && changesFiles(info)) {
        if (out.calls == killAt && tear && halveWrite(tid, info)) {
          tearing = tid;
          out.torn = true;
        } else if (out.calls == killAt) {
          // The call does not run: a fatal signal pending at the entry stop
          // ends the thread before the call is made.
          ::kill(child, SIGKILL);
          out.killed = true;
        } else {
          ++out.calls;
        }
      }
    } else if (sig == SIGTRAP && (status >> 16) != 0) {
      // A new thread (it is traced from its start) or another ptrace event.
    } else if (sig == SIGSTOP) {
      // A new thread's first stop.
    } else {
      deliver = sig;
    }
    ::ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(deliver)));
  }
  return out;
}

}  // namespace tevako::testing
