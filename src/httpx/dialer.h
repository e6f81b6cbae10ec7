// The connection opener of every HTTP client of the service clients: all
// addresses of a host are dialled at once and the first connection wins.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace tevako::httpx {

// An open socket descriptor; closed when the Conn is destroyed.
class Conn {
 public:
  Conn() = default;
  explicit Conn(int fd) : fd_(fd) {}
  ~Conn();
  Conn(Conn&& o) noexcept : fd_(o.release()) {}
  Conn& operator=(Conn&& o) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over; the Conn no longer closes it.
  int release();

 private:
  int fd_ = -1;
};

// The connect time-out of one attempt.
inline constexpr std::chrono::seconds kDialTimeout{4};

// The seams of the dialer. Tests replace them to stage slow, dead and late
// addresses without a network; production uses defaultDialHooks().
struct DialHooks {
  // Every IPv4 and IPv6 address of `host`, as literal texts in the
  // resolver's order. Must end promptly when `ctx` ends.
  std::function<core::Result<std::vector<std::string>>(const core::Context& ctx,
                                                       const std::string& host)>
      resolve;
  // One connection attempt to `address` ("ip:port", an IPv6 ip in brackets)
  // bounded by kDialTimeout and by `ctx`.
  std::function<core::Result<Conn>(const core::Context& ctx, const std::string& network,
                                   const std::string& address)>
      dial;
};

// The system resolver (getaddrinfo, given up on when `ctx` ends) and a
// non-blocking connect that `ctx` ends at once.
const DialHooks& defaultDialHooks();

// Splits "host:port" or "[ipv6]:port"; fails on a missing port, too many
// colons or a stray bracket.
core::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address);

// Connects to `address` ("host:port") over `network` ("tcp"):
//   - an IP literal host is dialled once;
//   - otherwise every resolved address is dialled at the same time under a
//     child of `ctx`; the first connection is returned and the other
//     attempts are cancelled, any of them that still connects is closed;
//   - a host that resolves to nothing is dialled as given, once.
// Fails with the split or resolution error (nothing dialled), or, when every
// attempt failed, with the error of the attempt that finished last (the
// context's error when it ended the race). The caller owns the connection.
core::Result<Conn> DialFirstReachable(const core::Context& ctx, std::string_view network,
                                      std::string_view address);
core::Result<Conn> DialFirstReachable(const core::Context& ctx, std::string_view network,
                                      std::string_view address, const DialHooks& hooks);

}  // namespace tevako::httpx
