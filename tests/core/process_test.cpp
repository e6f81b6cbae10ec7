#include "core/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/folder_waits.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace tevako::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::ErrorIs;
using testing::HasMessage;
using testing::IsOk;

ProcessOptions sh(std::string script) { return ProcessOptions{.argv = {"/bin/sh", "-c", std::move(script)}}; }

ProcessResult run(const ProcessOptions& o, const Context& ctx = Context::background()) {
  auto r = runProcess(ctx, o);
  EXPECT_THAT(r, IsOk());
  return r.ok() ? *r : ProcessResult{};
}

using testing::untilFolderSays;
using testing::waitDead;
using testing::waitReaped;

TEST(ProcessTest, CapturesStreamsExitCodeAndSignal) {
  ProcessResult r = run(sh("printf 'out\\n'; printf 'err\\n' >&2; exit 3"));
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_FALSE(r.succeeded());
  EXPECT_FALSE(r.timedOut || r.cancelled || r.outTruncated || r.errTruncated);

  r = run(sh("kill -TERM $$"));
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_EQ(r.signal, SIGTERM);

  // A bare name is looked up in PATH; arguments arrive unsplit.
  r = run(ProcessOptions{.argv = {"printf", "%s|", "a b", "*", "$HOME", ""}});
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.out, "a b|*|$HOME||");
}

TEST(ProcessTest, OutputCaps) {
  struct Row {
    const char* name;
    int outBytes, errBytes;
    size_t outCap, errCap;
    bool outTruncated, errTruncated;
  } rows[] = {
      {"under the caps", 10, 5, 11, 6, false, false},
      {"exactly the caps", 10, 5, 10, 5, false, false},
      {"one byte over", 11, 6, 10, 5, true, true},
      {"only stderr over", 10, 6, 10, 5, false, true},
      // Far more than a pipe holds: the rest must be drained, or the child blocks.
      {"megabytes over a tiny cap", 5 << 20, 3 << 20, 3, 0, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ProcessOptions o = sh("head -c " + std::to_string(row.outBytes) + " /dev/zero; head -c " +
                          std::to_string(row.errBytes) + " /dev/zero >&2");
    o.stdoutCap = row.outCap;
    o.stderrCap = row.errCap;
    o.timeout = 60s;
    ProcessResult r = run(o);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.out, std::string(std::min<size_t>(row.outBytes, row.outCap), '\0'));
    EXPECT_EQ(r.err.size(), std::min<size_t>(row.errBytes, row.errCap));
    EXPECT_EQ(r.outTruncated, row.outTruncated);
    EXPECT_EQ(r.errTruncated, row.errTruncated);
  }
}

TEST(ProcessTest, StandardInput) {
  // More than a pipe holds each way: writing and reading must interleave.
  std::string big(3 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = char('a' + i % 26);
  ProcessOptions o{.argv = {"cat"}, .input = big, .timeout = 60s};
  EXPECT_EQ(run(o).out, big);

  // A child that never reads: the rest is dropped, and no SIGPIPE ends us.
  o.argv = {"true"};
  ProcessResult r = run(o);
  EXPECT_TRUE(r.succeeded());

  // Without input the child reads end of file at once.
  EXPECT_EQ(run(ProcessOptions{.argv = {"cat"}, .timeout = 60s}).out, "");
  EXPECT_EQ(run(ProcessOptions{.argv = {"wc", "-c"}, .input = ""}).out, "0\n");
}

TEST(ProcessTest, Environment) {
  ProcessOptions o{.argv = {"/usr/bin/env"},
                   .envMode = EnvMode::kReplace,
                   .env = {{"A", "1"}, {"B", "two words=x"}}};
  EXPECT_EQ(run(o).out, "A=1\nB=two words=x\n");

  ::setenv("TEVAKO_PROCESS_TEST", "old", 1);
  o = sh("printf '%s|%s|%s' \"$TEVAKO_PROCESS_TEST\" \"$EXTRA\" \"${PATH:+path}\"");
  o.env = {{"TEVAKO_PROCESS_TEST", "new"}, {"EXTRA", "e"}};
  EXPECT_EQ(run(o).out, "new|e|path");
  ::unsetenv("TEVAKO_PROCESS_TEST");
}

TEST(ProcessTest, WorkingFolder) {
  testing::TempDir tmp;
  tmp.write("sub/tool.sh", "#!/bin/sh\npwd\n");
  fs::permissions(tmp / "sub/tool.sh", fs::perms(0755));
  ProcessOptions o{.argv = {"./tool.sh"}, .dir = tmp / "sub"};
  ProcessResult r = run(o);
  EXPECT_TRUE(r.succeeded()) << r.err;
  EXPECT_EQ(r.out, fs::canonical(tmp / "sub").string() + "\n");
}

TEST(ProcessTest, BadRequestsAreErrors) {
  testing::TempDir tmp;
  tmp.write("file", "");
  struct Row {
    const char* name;
    ProcessOptions opts;
    const char* message;
  } rows[] = {
      {"no argv", {}, "no program given"},
      {"missing program", {.argv = {"tevako-no-such-program"}},
       "starting \"tevako-no-such-program\": No such file or directory"},
      {"missing path", {.argv = {"/nonexistent/prog"}}, "No such file or directory"},
      {"not executable", {.argv = {(tmp / "file").string()}}, "Permission denied"},
      {"missing folder", {.argv = {"true"}, .dir = tmp / "nope"}, "working folder"},
      {"folder is a file", {.argv = {"true"}, .dir = tmp / "file"}, "not a folder"},
      {"NUL in an argument", {.argv = {"echo", std::string("a\0b", 3)}}, "NUL byte"},
      {"empty variable name", {.argv = {"true"}, .env = {{"", "x"}}}, "bad environment variable"},
      {"= in a variable name", {.argv = {"true"}, .env = {{"A=B", "x"}}}, "bad environment variable"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(runProcess(Context::background(), row.opts), HasMessage(HasSubstr(row.message)));
    EXPECT_THAT(startProcess(row.opts), HasMessage(HasSubstr(row.message)));
  }
}

// The children this thread has started and nobody has reaped yet.
std::string unreapedChildren() {
  std::ifstream in("/proc/self/task/" + std::to_string(::gettid()) + "/children");
  std::string pids;
  std::getline(in, pids);
  return pids;
}

TEST(ProcessTest, StartProcessReturnsAtOnceAndReapsTheChild) {
  testing::TempDir tmp;
  // The script waits for a go file, so it is certainly still running when
  // startProcess has returned; every argument arrives as given.
  ProcessOptions o = sh("while [ ! -e go ]; do sleep 0.01; done; printf '%s|' \"$@\" > out; cat >> out");
  o.argv.insert(o.argv.end(), {"sh", "-n", "two words", "--"});
  o.dir = tmp.path();
  ASSERT_THAT(startProcess(o), IsOk());
  EXPECT_FALSE(tmp.exists("out"));
  // The script waits for its go file, so its pid names it still.
  const std::string child = unreapedChildren();
  ASSERT_THAT(child, ::testing::MatchesRegex("[0-9]+ ?"));
  tmp.write("go", "");
  EXPECT_TRUE(untilFolderSays(tmp.path(), [&] { return tmp.read("out") == "-n|two words|--|"; })) << tmp.read("out");
  EXPECT_TRUE(waitReaped(std::stoi(child))) << child;
  EXPECT_EQ(unreapedChildren(), "");
}

TEST(ProcessTest, ANewSessionIsLedByTheChild) {
  testing::TempDir tmp;
  // Fields 5 and 6 of /proc/<pid>/stat are the group and the session.
  ProcessOptions o = sh("echo $$ $(cut -d' ' -f5,6 /proc/$$/stat) > ids.tmp && mv ids.tmp ids");
  o.dir = tmp.path();
  o.newSession = true;
  ASSERT_THAT(startProcess(o), IsOk());
  ASSERT_TRUE(untilFolderSays(tmp.path(), [&] { return tmp.exists("ids"); }));
  std::istringstream ids(tmp.read("ids"));
  pid_t pid = 0, group = 0, session = 0;
  ids >> pid >> group >> session;
  EXPECT_GT(pid, 0);
  EXPECT_EQ(session, pid);
  EXPECT_EQ(group, pid);
  EXPECT_NE(session, ::getsid(0));

  // Without the option the child stays in this session, in a group of its own.
  ProcessResult plain = run(sh("echo $$ $(cut -d' ' -f5,6 /proc/$$/stat)"));
  std::istringstream plainIds(plain.out);
  plainIds >> pid >> group >> session;
  EXPECT_EQ(group, pid);
  EXPECT_EQ(session, ::getsid(0));
}

TEST(ProcessTest, TimeOutKillsTheWholeGroup) {
  ProcessOptions o = sh("sleep 30 & echo $!; wait");
  o.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  ProcessResult r = run(o);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(r.signal, SIGKILL);
  ASSERT_THAT(r.out, ::testing::MatchesRegex("[0-9]+\n"));
  pid_t grandchild = std::stoi(r.out);
  EXPECT_TRUE(waitDead(grandchild)) << "grandchild " << grandchild;
}

TEST(ProcessTest, LeftoversAreKilledWhenTheProgramEnds) {
  // The background sleep keeps stdout open; the run must still end with sh.
  ProcessOptions o = sh("sleep 30 & echo $!");
  o.timeout = 20s;
  ProcessResult r = run(o);
  EXPECT_TRUE(r.succeeded());
  EXPECT_FALSE(r.timedOut);
  pid_t grandchild = std::stoi(r.out);
  EXPECT_TRUE(waitDead(grandchild)) << "grandchild " << grandchild;
}

TEST(ProcessTest, CancelFromAnotherThreadKillsTheRun) {
  testing::TempDir tmp;
  Context ctx = Context::background().withCancel();
  std::thread canceller([&] {
    untilFolderSays(tmp.path(), [&] { return tmp.exists("started"); });
    ctx.cancel();
  });
  ProcessOptions o = sh("touch started; exec sleep 30");
  o.dir = tmp.path();
  ProcessResult r = run(o, ctx);
  canceller.join();
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_THAT(*ctx.err(), ErrorIs(kCanceled));
}

TEST(ProcessTest, ContextDeadlineAndEndedContext) {
  Context short_ = Context::background().withTimeout(200ms);
  ProcessResult r = run(sh("exec sleep 30"), short_);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_THAT(*short_.err(), ErrorIs(kDeadlineExceeded));

  // An ended context starts nothing.
  testing::TempDir tmp;
  ProcessOptions o = sh("touch ran");
  o.dir = tmp.path();
  r = run(o, short_);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_FALSE(tmp.exists("ran"));
}

// What this process has open without close-on-exec ("fd target" lines):
// those a child may legitimately inherit from whoever started the tests.
std::set<std::string> inheritableDescriptors() {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename().string());
    int flags = ::fcntl(fd, F_GETFD);
    std::error_code ec;
    fs::path target = fs::read_symlink(e.path(), ec);
    if (flags >= 0 && !(flags & FD_CLOEXEC) && !ec) out.insert(std::to_string(fd) + " " + target.string());
  }
  return out;
}

TEST(ProcessTest, ChildInheritsNoDescriptorsMasksOrIgnoredSignals) {
  // Block and ignore signals here; the child must start clean regardless.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ign {}, oldPipe {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &oldPipe);

  std::set<std::string> inheritable = inheritableDescriptors();
  // The shell lists its own descriptors with no pipeline of its own around
  // the listing (a pipe the shell holds for a moment would look leaked), and
  // stays alive while it does (the ":" after it keeps it from exec'ing ls).
  ProcessOptions o = sh("ls -l /proc/$$/fd; :");
  o.input = "x";
  ProcessResult r = run(o);
  std::string fdList;
  {
    std::istringstream listing(r.out);
    for (std::string line; std::getline(listing, line);) {
      size_t arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;
      size_t start = line.rfind(' ', arrow - 1);
      fdList += line.substr(start + 1, arrow - start - 1) + " " + line.substr(arrow + 4) + "\n";
    }
  }
  // Signals are read by the spawned program itself: a shell blocks signals
  // now and then for its own reasons.
  ProcessResult sigs = run(ProcessOptions{.argv = {"grep", "-E", "^(SigBlk|SigIgn)", "/proc/self/status"}});

  sigaction(SIGPIPE, &oldPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  ASSERT_TRUE(r.succeeded()) << r.err;
  ASSERT_TRUE(sigs.succeeded()) << sigs.err;
  std::istringstream lines(fdList + sigs.out);
  int fdLines = 0;
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    if (line.starts_with("SigBlk")) {
      EXPECT_THAT(line, ::testing::MatchesRegex("SigBlk:\\s+0+"));
    } else if (line.starts_with("SigIgn")) {
      // Bits 0–30 are the classic signals 1–31 (glibc keeps its own
      // internal real-time signals ignored across posix_spawn).
      uint64_t ignored = std::stoull(line.substr(line.find_first_of("0123456789abcdef")), nullptr, 16);
      EXPECT_EQ(ignored & 0x7fffffffu, 0u);
    } else if (++fdLines, std::stoi(line) > 2) {
      // Beyond 0, 1 and 2 only what the test runner handed us may be open.
      EXPECT_TRUE(inheritable.count(line)) << "leaked descriptor";
    }
  }
  EXPECT_GE(fdLines, 3);
}

}  // namespace
}  // namespace tevako::core
