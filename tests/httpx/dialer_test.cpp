#include "httpx/dialer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace tevako::httpx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ErrorIs;
using testing::HasMessage;
using testing::IsOk;
using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 at a free port.
class Listener {
 public:
  explicit Listener(int backlog = 16) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, backlog);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  Conn accept() const { return Conn(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)); }

 private:
  int fd_;
  int port_ = 0;
};

// True when the peer of `c` closed within `wait`.
bool peerClosed(const Conn& c, std::chrono::milliseconds wait) {
  pollfd p{c.fd(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char b;
  return ::recv(c.fd(), &b, 1, MSG_DONTWAIT) == 0;
}

// Hooks whose resolver answers from a table and whose dial runs a scripted
// behaviour per address, recording every attempt.
struct Script {
  std::vector<std::string> addrs;
  std::function<core::Result<Conn>(const core::Context&, const std::string&)> dial;
  std::mutex mu;
  std::vector<std::string> attempts;
  int resolves = 0;

  DialHooks hooks() {
    return DialHooks{
        [this](const core::Context&, const std::string&) -> core::Result<std::vector<std::string>> {
          std::lock_guard lk(mu);
          ++resolves;
          return addrs;
        },
        [this](const core::Context& ctx, const std::string&, const std::string& target) {
          {
            std::lock_guard lk(mu);
            attempts.push_back(target);
          }
          return dial(ctx, target);
        }};
  }
};

TEST(DialFirstReachable, IPLiteralIsOneAttemptWithoutResolving) {
  Listener l;
  Script s;
  s.dial = [&](const core::Context& ctx, const std::string& t) {
    return defaultDialHooks().dial(ctx, "tcp", t);
  };
  auto c = DialFirstReachable(core::Context::background(), "tcp", l.address(), s.hooks());
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ(s.resolves, 0);
  EXPECT_THAT(s.attempts, ElementsAre(l.address()));

  auto v6 = DialFirstReachable(core::Context::background(), "tcp", "[::1]:1", s.hooks());
  EXPECT_EQ(s.resolves, 0);
  EXPECT_EQ(s.attempts.back(), "[::1]:1");
}

TEST(DialFirstReachable, DeadAddressDoesNotDelayTheLiveOne) {
  Listener l;
  Script s;
  s.addrs = {"2001:db8::1", "127.0.0.1"};
  std::atomic<bool> deadCancelled{false};
  s.dial = [&](const core::Context& ctx, const std::string& t) -> core::Result<Conn> {
    if (t.front() == '[') {  // never answers until the race is over
      ctx.wait();
      deadCancelled = true;
      return core::Error("cancelled attempt");
    }
    std::this_thread::sleep_for(50ms);  // answers, but late
    return defaultDialHooks().dial(ctx, "tcp", t);
  };
  auto start = std::chrono::steady_clock::now();
  auto c = DialFirstReachable(core::Context::background(), "tcp", "svc.test:" + std::to_string(l.port()),
                              s.hooks());
  ASSERT_THAT(c, IsOk());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  {
    std::lock_guard lk(s.mu);
    EXPECT_THAT(s.attempts, ::testing::UnorderedElementsAre("[2001:db8::1]:" + std::to_string(l.port()),
                                                            "127.0.0.1:" + std::to_string(l.port())));
  }
  for (int i = 0; i < 200 && !deadCancelled; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(deadCancelled);
}

TEST(DialFirstReachable, LateWinnerIsClosed) {
  Listener l;
  Script s;
  s.addrs = {"127.0.0.1", "127.0.0.2"};
  s.dial = [&](const core::Context&, const std::string& t) -> core::Result<Conn> {
    // Both connect; the second only after the first has won, ignoring the
    // cancellation, as a connect that completes at the last moment would.
    if (t.rfind("127.0.0.2", 0) == 0) std::this_thread::sleep_for(100ms);
    return defaultDialHooks().dial(core::Context::background(), "tcp", l.address());
  };
  auto c = DialFirstReachable(core::Context::background(), "tcp", "two.test:1", s.hooks());
  ASSERT_THAT(c, IsOk());
  Conn first = l.accept();
  Conn second = l.accept();
  EXPECT_FALSE(peerClosed(first, 50ms));
  EXPECT_TRUE(peerClosed(second, 5s));
}

TEST(DialFirstReachable, FailuresReportTheLastAttempt) {
  Script s;
  s.addrs = {"10.9.9.1", "10.9.9.2"};
  s.dial = [&](const core::Context&, const std::string& t) -> core::Result<Conn> {
    if (t.rfind("10.9.9.2", 0) == 0) std::this_thread::sleep_for(30ms);
    return core::Error("refused " + t);
  };
  EXPECT_THAT(DialFirstReachable(core::Context::background(), "tcp", "x.test:5", s.hooks()),
              HasMessage("refused 10.9.9.2:5"));

  Script none;
  none.addrs = {};
  none.dial = [&](const core::Context&, const std::string& t) -> core::Result<Conn> {
    return core::Error("tried " + t);
  };
  EXPECT_THAT(DialFirstReachable(core::Context::background(), "tcp", "x.test:5", none.hooks()),
              HasMessage("tried x.test:5"));
  EXPECT_THAT(DialFirstReachable(core::Context::background(), "tcp", "no-port", none.hooks()),
              HasMessage(HasSubstr("缺少端口")));
}

TEST(DialFirstReachable, CancellingTheCallerEndsTheRace) {
  Script s;
  s.addrs = {"10.9.9.1", "10.9.9.2"};
  s.dial = [&](const core::Context& ctx, const std::string&) -> core::Result<Conn> {
    ctx.wait();
    return *ctx.err();
  };
  core::Context ctx = core::Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(30ms);
    ctx.cancel();
  });
  EXPECT_THAT(DialFirstReachable(ctx, "tcp", "x.test:5", s.hooks()), ErrorIs(core::kCanceled));
  canceller.join();
}

TEST(DefaultDialer, ResolvesAndConnects) {
  Listener l;
  auto c = DialFirstReachable(core::Context::background(), "tcp", "localhost:" + std::to_string(l.port()));
  ASSERT_THAT(c, IsOk());
  EXPECT_TRUE(c->valid());
}

TEST(DefaultDialer, AHangingConnectEndsWhenTheContextIsCancelled) {
  // A listener whose accept queue is full drops further handshakes, so the
  // next connect hangs: the stand-in for an address that never answers.
  Listener l(0);
  std::vector<Conn> fill;
  for (int i = 0; i < 4; ++i) {
    core::Context quick = core::Context::background().withTimeout(200ms);
    auto c = defaultDialHooks().dial(quick, "tcp", l.address());
    if (c.ok()) fill.push_back(std::move(*c));
  }
  core::Context ctx = core::Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    ctx.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(defaultDialHooks().dial(ctx, "tcp", l.address()), ErrorIs(core::kCanceled));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  canceller.join();
}

}  // namespace
}  // namespace tevako::httpx
