// A long-lived child that talks over two pipes beyond its standard streams:
// it reads our messages on its descriptor 3 and writes its own on its
// descriptor 4 (the shape of a browser's DevTools pipe).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/process.h"

namespace tevako::core {

struct PipedProcessOptions {
  // argv[0]: a path, or a bare name looked up in this process's PATH.
  std::vector<std::string> argv{};
  std::filesystem::path dir{};  // working folder; empty keeps ours
  EnvMode envMode = EnvMode::kInherit;
  std::vector<std::pair<std::string, std::string>> env{};
  // The user and group the program runs as (supplementary groups dropped);
  // switching needs the privilege to. Unset keeps ours.
  std::optional<uid_t> uid{};
  std::optional<gid_t> gid{};
};

// A running child of startPipedProcess. The descriptors are ours (all
// close-on-exec); destroying the object kills the child's process group
// and reaps the child.
class PipedProcess {
 public:
  ~PipedProcess();
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Our end of the child's descriptor 3 (we write); -1 after closeCommands.
  int commandFd() const { return commandFd_; }
  // Our end of the child's descriptor 4 (we read).
  int replyFd() const { return replyFd_; }
  // Our end of the child's standard output and standard error together.
  int outputFd() const { return outputFd_; }

  // Writes to the command pipe like write(2) (short writes, EAGAIN on a
  // non-blocking pipe), but a child that closed its end gives EPIPE instead
  // of a SIGPIPE that would end this program.
  ssize_t writeCommands(const char* data, size_t n);
  // Closes our command end, so the child reads end of file. Not thread-safe
  // against a concurrent write on commandFd().
  void closeCommands();
  // Kills the child's whole process group (SIGKILL). Safe from any thread,
  // any number of times, before or after wait().
  void kill();
  // Blocks until the child ends, kills what it left in its group, reaps it
  // and returns its wait status. Later calls return the same status.
  int wait();

 private:
  friend Result<std::unique_ptr<PipedProcess>> startPipedProcess(const PipedProcessOptions& opts);
  PipedProcess() = default;

  pid_t pid_ = -1;
  int commandFd_ = -1;
  int replyFd_ = -1;
  int outputFd_ = -1;
  std::mutex mu_;
  bool reaped_ = false;  // guarded by mu_
  int status_ = -1;      // guarded by mu_
  std::mutex waitMu_;    // one waiter at a time
};

// Starts `opts.argv` in a process group of its own with a pipe from us as
// its descriptor 3, a pipe to us as its descriptor 4, /dev/null as standard
// input and one pipe to us for standard output and standard error; no other
// descriptor of ours reaches it. The child is killed when this program ends,
// however it ends (it is started from a thread that lives as long as the
// program, and asks the kernel for SIGKILL when that thread goes).
//
// Errors: the bad arguments runProcess refuses, a program that cannot be
// found or started, and a user or group that cannot be taken ("starting
// \"prog\": switching to user 1000: Operation not permitted"); nothing is
// left running then.
Result<std::unique_ptr<PipedProcess>> startPipedProcess(const PipedProcessOptions& opts);

}  // namespace tevako::core
