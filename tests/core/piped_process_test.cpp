/*
 * Starts real shell scripts as child processes and talks to them over pipes: commands reach the
 * child on descriptor 3, replies come back on 4, and its standard output and error share a third
 * pipe. The tests follow a child from start through wait or kill, looking at its group, user, open
 * descriptors and end. Several read /proc, so they need Linux.
 */
#include "core/piped_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "support/matchers.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace tevako::core {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::HasMessage;
using testing::IsOk;

std::unique_ptr<PipedProcess> start(std::string script, PipedProcessOptions o = {}) {
  o.argv = {"/bin/sh", "-c", std::move(script)};
  auto r = startPipedProcess(o);
  EXPECT_THAT(r, IsOk());
  return r.ok() ? std::move(*r) : nullptr;
}

// Everything until end of file (bounded by a generous time).
std::string readAll(int fd) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + 20s;
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // A timeout or a failed poll only leads back to the time check. End of file also wakes poll,
    // and the read below then returns 0.
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST(PipedProcess, TalksOverDescriptorsThreeAndFour) {
  auto p = start("echo to-out; echo to-err >&2; tr a-z A-Z <&3 >&4");
  ASSERT_TRUE(p);
  // The explicit length of 11 carries the NUL byte through, where a plain literal would stop at
  // "hello".
  ASSERT_EQ(writeAll(p->commandFd(), std::string("hello\0world", 11)), 0);
  // tr runs until end of file on descriptor 3. Without this close the reply pipe would stay open
  // and readAll would use up its 20 seconds.
  p->closeCommands();
  EXPECT_EQ(readAll(p->replyFd()), std::string("HELLO\0WORLD", 11));
  EXPECT_EQ(readAll(p->outputFd()), "to-out\nto-err\n");
  int status = p->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A child can be reaped only once, so the second call has to return the status kept from the
  // first.
  EXPECT_EQ(p->wait(), status);
}

TEST(PipedProcess, OwnGroupAndNoOtherDescriptorOfOurs) {
  // A descriptor opened without close-on-exec, as a careless library might.
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // F_DUPFD picks the lowest free number from 20 up and leaves close-on-exec off, even though the
  // source descriptor has it on.
  int leaky = ::fcntl(null, F_DUPFD, 20);
  ::close(null);
  ASSERT_GE(leaky, 20);
  // Field 5 of the stat line is the process group. It equals the shell's own pid only if the shell
  // leads its group.
  auto p = start("cut -d' ' -f5 /proc/$$/stat >&4; "
                 "if test -e /proc/$$/fd/" + std::to_string(leaky) + "; then echo leaked; else echo clean; fi >&4");
  ::close(leaky);
  ASSERT_TRUE(p);
  EXPECT_EQ(readAll(p->replyFd()), std::to_string(p->pid()) + "\nclean\n");
}

TEST(PipedProcess, KillEndsTheWholeGroup) {
  auto p = start("sleep 600 & echo $! >&4; wait");
  ASSERT_TRUE(p);
  // Read byte by byte up to the newline, because the shell and the sleep both hold the reply pipe
  // open and no end of file would come.
  std::string line;
  char c;
  while (::read(p->replyFd(), &c, 1) == 1 && c != '\n') line += c;
  pid_t grandchild = std::stoi(line);
  p->kill();
  int status = p->wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The sleep is the shell's child, not ours, so the wait above says nothing about it.
  EXPECT_TRUE(testing::waitDead(grandchild));
  p->kill();  // after the reap: harmless
}

TEST(PipedProcess, RunsAsTheGivenUserAndGroup) {
  PipedProcessOptions o;
  o.uid = 65534;
  o.gid = 65534;
  // Without root the group switch is the step that fails. It has to come before the user switch,
  // which would give up the right to change groups.
  if (::geteuid() != 0) {
    o.argv = {"/bin/true"};
    EXPECT_THAT(startPipedProcess(o), HasMessage(HasSubstr("switching to group 65534")));
    return;
  }
  auto p = start("echo $(id -u) $(id -g) $(id -G) >&4", o);
  ASSERT_TRUE(p);
  // The last field lists all groups, so a single 65534 shows that no supplementary group was kept.
  EXPECT_EQ(readAll(p->replyFd()), "65534 65534 65534\n");
}

TEST(PipedProcess, ReportsWhatCouldNotStart) {
  PipedProcessOptions o;
  o.argv = {"/nonexistent/program"};
  EXPECT_THAT(startPipedProcess(o), HasMessage("starting \"/nonexistent/program\": No such file or directory"));
  o.argv = {"no-such-program-anywhere"};
  EXPECT_THAT(startPipedProcess(o), HasMessage("starting \"no-such-program-anywhere\": No such file or directory"));
  o.argv = {};
  EXPECT_THAT(startPipedProcess(o), HasMessage("starting process: no program given"));
}

// The child goes when the program goes, even though the thread that asked
// for it ended long before.
TEST(PipedProcessDeathTest, ChildEndsWithTheProgram) {
  testing::TempDir tmp;
  std::string pidFile = (tmp / "pid").string();
  // The statement runs in a separate process, so the pid can only come back through the file. The
  // join makes sure the starting thread is gone before that process exits.
  EXPECT_EXIT(
      {
        std::thread([&] {
          PipedProcessOptions o;
          o.argv = {"/bin/sleep", "600"};
          auto p = startPipedProcess(o);
          if (!p.ok()) std::_Exit(2);
          (void)writeFile(pidFile, std::to_string((*p)->pid()));
          // Left running on purpose: the program's end must take it.
          (void)p->release();
        }).join();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  auto text = readFile(pidFile);
  ASSERT_THAT(text, IsOk());
  pid_t pid = std::stoi(*text);
  EXPECT_TRUE(testing::waitDead(pid));
}

}  // namespace
}  // namespace tevako::core
