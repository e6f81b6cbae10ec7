// A real WebSocket server for tests: tests/tools/ws_peer.mjs (npm's ws)
// started as a child process on loopback, over TLS with testCa()'s server
// certificate, and steered over its HTTP control paths.
//
//   WsPeer peer;                       // listening when the constructor returns
//   dial(peer.wsUrl("/api/ws/admin?token=x"));
//   peer.waitFor("connections=1&open=1");
//   peer.push(R"({"type":"im_from_visitor"})");
//   auto st = peer.state();             // connections and received messages
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tevako::testing {

struct WsPeerConnection {
  int id = 0;
  std::string url;  // request target of the upgrade (path and query)
  bool open = false;
};

struct WsPeerMessage {
  int conn = 0;
  std::string data;
};

struct WsPeerState {
  std::vector<WsPeerConnection> connections;
  std::vector<WsPeerMessage> received;
};

class WsPeer {
 public:
  // Starts the peer; with `forward` (an https origin trusting testCa()),
  // every HTTP request that is not a control call is passed on there.
  // Throws std::runtime_error when it does not start.
  explicit WsPeer(std::string forward = "");
  // Kills the peer with its process group and waits for it.
  ~WsPeer();
  WsPeer(const WsPeer&) = delete;
  WsPeer& operator=(const WsPeer&) = delete;

  // "https://127.0.0.1:<port>".
  const std::string& origin() const { return origin_; }
  // "wss://127.0.0.1:<port>" + `target`.
  std::string wsUrl(std::string_view target) const;

  WsPeerState state() const;
  // Waits until the peer's state meets `query` ("connections=N",
  // "received=M", "open=K", joined with "&"); false after 10 s.
  bool waitFor(std::string_view query) const;
  // Sends `text` on every open connection; returns how many.
  int push(std::string_view text) const;
  // Sends one message of `bytes` bytes on every open connection.
  int pushSize(size_t bytes) const;
  // Destroys every open connection's socket without a close frame.
  int drop() const;
  // Refuses (or accepts again) later upgrades.
  void refuse(bool on) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string origin_;
};

}  // namespace tevako::testing
