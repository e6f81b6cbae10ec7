/*
 * Turns a "host:port" into a connected socket by resolving the host and racing its addresses.
 * DialFirstReachable splits the address, asks the resolve hook unless the host is already an IP
 * literal, and gives the resulting targets to dialTogether, which runs the dial hook on one thread
 * per target when there are several. Lookup and attempt threads are detached, so what they share
 * with the caller sits behind a shared_ptr and a mutex and may outlive the call. A Conn owns its
 * descriptor all the way, so dropping a result closes its socket.
 */
#include "httpx/dialer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/files.h"

namespace tevako::httpx {

Conn::~Conn() {
  if (fd_ >= 0) ::close(fd_);
}

Conn& Conn::operator=(Conn&& o) noexcept {
  // Without this check a self-assignment would close the descriptor and then keep its stale
  // number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

int Conn::release() {
  int fd = fd_;
  // -1 marks the Conn as empty, so the destructor and the move assignment skip close().
  fd_ = -1;
  return fd;
}

namespace {

using Clock = core::Context::Clock;

// An eventfd that becomes readable when `ctx` ends, so a poll() can wait on
// the network and on cancellation at once.
class Wake {
 public:
  // The counter starts at 0, so the descriptor is unreadable until the callback adds 1. Nothing
  // reads it back, so it stays readable from then on.
  explicit Wake(const core::Context& ctx) : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ >= 0) {
      // The callback holds the plain number, not `this`; the destructor's order keeps that number
      // open while the callback can run.
      int fd = fd_;
      reg_ = ctx.onDone([fd] {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
      });
    }
  }
  ~Wake() {
    reg_ = {};  // waits for a running callback before the descriptor goes
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  core::Context::Registration reg_;
};

// Call only once the context has ended: err() is dereferenced without a check.
core::Error ctxError(const core::Context& ctx, std::string_view what) {
  auto err = ctx.err();
  return err->wrap(fmt::format("{}: ", what));
}

// Milliseconds until `until`, at least 0, for poll().
int msUntil(Clock::time_point until) {
  // The cast drops fractions: with 0.4 ms left this gives 0, so a poll() that returns 0 doesn't
  // prove that `until` has passed. The caller must look at the clock again.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
}

// Makes one attempt to an IP literal: starts a non-blocking connect, then polls the socket
// together with the context's eventfd until one of them reports or time runs out. Names are
// refused here, not resolved.
core::Result<Conn> dialOnce(const core::Context& ctx, const std::string& network,
                            const std::string& address) {
  std::string what = fmt::format("连接 {} {}", network, address);
  auto hp = splitHostPort(address);
  if (!hp.ok()) return hp.error();
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  int port = 0;
  try {
    port = std::stoi(hp->second);
  } catch (...) {
    return core::Error(fmt::format("{}: 端口无效", what));
  }
  if (port < 0 || port > 65535) return core::Error(fmt::format("{}: 端口无效", what));
  // The text decides the family, which socket() then reads back through ss.ss_family; both
  // pointers view the same zeroed storage.
  if (::inet_pton(AF_INET, hp->first.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, hp->first.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v6;
  } else {
    return core::Error(fmt::format("{}: 不是 IP 地址", what));
  }
  if (ctx.done()) return ctxError(ctx, what);

  // From here on the Conn closes the socket on every early return.
  Conn conn(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!conn.valid()) return core::osError(what, errno);
  // EINPROGRESS is the normal answer of a non-blocking connect; its outcome is collected after the
  // poll loop.
  if (::connect(conn.fd(), reinterpret_cast<sockaddr*>(&ss), len) != 0 && errno != EINPROGRESS) {
    return core::osError(what, errno);
  }
  Wake wake(ctx);
  auto until = Clock::now() + kDialTimeout;
  // The earlier bound wins: with a context deadline 1.5 s away, the attempt gets 1.5 s and not the
  // 4 s of kDialTimeout.
  if (auto dl = ctx.deadline(); dl && *dl < until) until = *dl;
  for (;;) {
    pollfd fds[2] = {{conn.fd(), POLLOUT, 0}, {wake.fd(), POLLIN, 0}};
    int n = ::poll(fds, wake.fd() >= 0 ? 2 : 1, msUntil(until));
    if (n < 0 && errno == EINTR) continue;
    // Asked before the time-out and the socket are judged, so an ended context is reported as the
    // context's error even if the connect finished or timed out in the same round.
    if (ctx.done()) return ctxError(ctx, what);
    if (n == 0) {
      if (Clock::now() < until) continue;
      return core::Error(fmt::format("{}: 连接超时", what));
    }
    if (n < 0) return core::osError(what, errno);
    // A refused connect also sets revents (POLLERR or POLLHUP), so leaving the loop means
    // finished, not connected; SO_ERROR tells which.
    if (fds[0].revents != 0) break;
  }
  int soErr = 0;
  socklen_t soLen = sizeof soErr;
  if (::getsockopt(conn.fd(), SOL_SOCKET, SO_ERROR, &soErr, &soLen) != 0) soErr = errno;
  if (soErr != 0) return core::osError(what, soErr);
  // Hand over a plain blocking socket; users that want non-blocking I/O set
  // it themselves.
  int flags = ::fcntl(conn.fd(), F_GETFL);
  if (flags >= 0) ::fcntl(conn.fd(), F_SETFL, flags & ~O_NONBLOCK);
  return conn;
}

core::Result<std::vector<std::string>> resolveSystem(const core::Context& ctx,
                                                     const std::string& host) {
  // getaddrinfo cannot be interrupted, so it runs on a thread of its own
  // whose answer is dropped when the caller's context ends first.
  struct Lookup {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;   // the lookup finished
    bool ended = false;  // the caller's context ended
    int rc = 0;
    std::vector<std::string> addrs;
  };
  // Shared with the detached thread, which may still be inside getaddrinfo after this function has
  // returned.
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With one socket type asked for, the resolver doesn't repeat an address for each type; the
    // search below drops duplicates that remain and keeps the resolver's order.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    std::vector<std::string> addrs;
    for (addrinfo* a = res; rc == 0 && a; a = a->ai_next) {
      char buf[INET6_ADDRSTRLEN] = {};
      const void* src = a->ai_family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
      if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
          ::inet_ntop(a->ai_family, src, buf, sizeof buf)) {
        std::string s(buf);
        if (std::find(addrs.begin(), addrs.end(), s) == addrs.end()) addrs.push_back(std::move(s));
      }
    }
    if (res) ::freeaddrinfo(res);
    std::lock_guard lk(lookup->mu);
    lookup->rc = rc;
    lookup->addrs = std::move(addrs);
    lookup->done = true;
    lookup->cv.notify_all();
  }).detach();

  // The callback only flags and signals; the context is asked outside the
  // lock, since asking may run callbacks (ours takes the lock) on this thread.
  auto reg = ctx.onDone([lookup] {
    std::lock_guard lk(lookup->mu);
    lookup->ended = true;
    lookup->cv.notify_all();
  });
  // Each round asks the context without the lock, then checks and waits under it. An ended context
  // therefore wins over a lookup that finished at the same time.
  for (;;) {
    if (ctx.done()) return ctxError(ctx, fmt::format("解析 {}", host));
    std::unique_lock lk(lookup->mu);
    if (lookup->done) break;
    auto woken = [&] { return lookup->done || lookup->ended; };
    // A deadline is noticed by asking, so wake up for it.
    if (auto dl = ctx.deadline()) {
      // Returns at the deadline even if neither flag is set; the next round's ctx.done() then
      // turns that into the error.
      lookup->cv.wait_until(lk, *dl, woken);
    } else {
      lookup->cv.wait(lk, woken);
    }
  }
  // The break released the loop's lock, so it is taken again to read the result.
  std::lock_guard lk(lookup->mu);
  if (lookup->rc != 0)
    return core::Error(fmt::format("解析 {} 失败: {}", host, ::gai_strerror(lookup->rc)));
  return lookup->addrs;
}

bool isIPLiteral(const std::string& host) {
  // 16 bytes, enough for either family's binary form; the content is discarded.
  in6_addr buf{};
  return ::inet_pton(AF_INET, host.c_str(), &buf) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &buf) == 1;
}

// `targets` must not be empty, since the final return needs the error of at least one attempt. A
// single target is dialled on the caller's own thread.
core::Result<Conn> dialTogether(const core::Context& ctx, const std::string& network,
                                const std::vector<std::string>& targets, const DialHooks& hooks) {
  if (targets.size() == 1) return hooks.dial(ctx, network, targets.front());

  // Results go into a queue that never blocks a sender. Once the race is
  // decided, an attempt that still delivers a connection closes it itself,
  // so losers are neither leaked nor used.
  struct Race {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<core::Result<Conn>> results;
    bool decided = false;
  };
  auto race = std::make_shared<Race>();
  // Cancelling this child stops the losing attempts and leaves the caller's context as it was.
  core::Context attempt = ctx.withCancel();
  for (const auto& target : targets) {
    // Everything is captured by value because a losing thread can run on after the caller has its
    // connection.
    std::thread([race, attempt, hooks, network, target] {
      core::Result<Conn> r = hooks.dial(attempt, network, target);
      std::lock_guard lk(race->mu);
      if (race->decided) return;  // r (and its connection) is dropped here
      race->results.push_back(std::move(r));
      race->cv.notify_all();
    }).detach();
  }
  std::optional<core::Error> last;
  // Each attempt queues one result while the race is open, so after targets.size() failures
  // nothing is left to wait for. The wait itself ignores the context and relies on the dial hook
  // returning when its context ends.
  for (size_t taken = 0; taken < targets.size(); ++taken) {
    std::unique_lock lk(race->mu);
    race->cv.wait(lk, [&] { return !race->results.empty(); });
    core::Result<Conn> r = std::move(race->results.front());
    race->results.pop_front();
    if (r.ok()) {
      race->decided = true;
      // Closes connections that were queued behind the winner before the lock was taken.
      race->results.clear();
      // Unlocked first because cancel() may run callbacks, which shouldn't happen under the race's
      // lock.
      lk.unlock();
      attempt.cancel();
      return r;
    }
    last = r.error();
  }
  {
    std::lock_guard lk(race->mu);
    race->decided = true;
  }
  attempt.cancel();
  return *last;
}

}  // namespace

const DialHooks& defaultDialHooks() {
  static const DialHooks hooks{resolveSystem, dialOnce};
  return hooks;
}

// Example: "[::1]:443" has its bracket at index 4, giving host "::1" and port "443". "::1:443" is
// refused because a colon remains left of the last one. The port's text isn't checked here;
// dialOnce does that.
core::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address) {
  auto missingPort = [&] { return core::Error(fmt::format("地址缺少端口: {}", address)); };
  std::string_view host;
  std::string_view port;
  if (!address.empty() && address.front() == '[') {
    auto close = address.find(']');
    if (close == std::string_view::npos) return core::Error(fmt::format("地址缺少 ]: {}", address));
    if (close + 1 >= address.size()) return missingPort();
    if (address[close + 1] != ':') return core::Error(fmt::format("地址格式不对: {}", address));
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return missingPort();
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string_view::npos)
      return core::Error(fmt::format("地址中冒号过多: {}", address));
  }
  if (host.find_first_of("[]") != std::string_view::npos)
    return core::Error(fmt::format("地址格式不对: {}", address));
  return std::pair<std::string, std::string>(std::string(host), std::string(port));
}

core::Result<Conn> DialFirstReachable(const core::Context& ctx, std::string_view network,
                                      std::string_view address) {
  return DialFirstReachable(ctx, network, address, defaultDialHooks());
}

core::Result<Conn> DialFirstReachable(const core::Context& ctx, std::string_view network,
                                      std::string_view address, const DialHooks& hooks) {
  auto hp = splitHostPort(address);
  if (!hp.ok()) return hp.error();
  const auto& [host, port] = *hp;
  std::string net(network);
  if (isIPLiteral(host)) return hooks.dial(ctx, net, std::string(address));
  auto addrs = hooks.resolve(ctx, host);
  if (!addrs.ok()) return addrs.error();
  // With the default hooks this ends in dialOnce's error for a host that isn't an IP address.
  if (addrs->empty()) return hooks.dial(ctx, net, std::string(address));
  std::vector<std::string> targets;
  targets.reserve(addrs->size());
  for (const auto& a : *addrs) {
    // IPv6 needs its brackets back so that splitHostPort can find the port: "::1" and "443" become
    // "[::1]:443".
    targets.push_back(a.find(':') != std::string::npos ? "[" + a + "]:" + port : a + ":" + port);
  }
  return dialTogether(ctx, net, targets, hooks);
}

}  // namespace tevako::httpx
