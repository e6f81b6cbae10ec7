// A small HTTP server on the loopback interface for the browser sign-ins:
// it lives for one sign-in, answers the browser's requests with pages, and
// can be stopped from any thread at any time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/error.h"
#include "httpx/client.h"
#include "httpx/url.h"

namespace httplib {
class Server;
}

namespace tevako::httpx {

struct LoopbackRequest {
  std::string method;
  std::string path;    // without the query, percent-decoded
  std::string target;  // path and query exactly as the request line sent them
  Query query;
  // Request headers a file server needs; "" when absent.
  std::string origin;           // Origin
  std::string range;            // Range
  std::string ifModifiedSince;  // If-Modified-Since
};

struct LoopbackReply {
  int status = 200;
  Headers headers;  // "Content-Type" among them
  std::string body;
  // When not empty, the body is this file's bytes instead of `body`,
  // streamed from disk (the file is opened when the handler returns; one
  // that cannot be opened gets 404). A request with a Range header then
  // gets the ranges of the file as 206 when `status` is 200; the handler
  // answers a range that does not fit the file (416) itself.
  std::string file;
  // Runs once, after the reply has been written to the connection (or the
  // write failed), on the server's thread. Sign-ins hand their result over
  // here, so the browser has its page before the sign-in ends.
  std::function<void()> afterWrite;
};

using LoopbackHandler = std::function<void(const LoopbackRequest&, LoopbackReply&)>;

class LoopbackServer {
 public:
  // Binds `host` (an IP literal) at `port` (0: a free port the system
  // picks). Fails with "bind <host>:<port>: <the system's error text>".
  static core::Result<std::unique_ptr<LoopbackServer>> Listen(const std::string& host, int port);

  // Close().
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // "host:port" (an IPv6 host in brackets).
  std::string address() const;

  // Starts answering every request with `handler`, on threads of the
  // server's own; returns once the server accepts. Call at most once.
  void Serve(LoopbackHandler handler);
  // Stops listening; replies being written are finished. Quick and
  // non-blocking, safe from any thread and from a context's callback, and
  // may be called any number of times, also before Serve.
  void Stop();
  // Stop(), then waits for the server's threads. Idempotent. Not to be
  // called from a handler.
  void Close();

 private:
  LoopbackServer(std::unique_ptr<httplib::Server> server, std::string host, int port);
  // Whether a request's Host header names this server by a loopback name:
  // any other is refused with 403 before the handler sees the request and
  // before its body is read. Bodies past 64 KiB are refused with 413 unread.
  bool ownHost(std::string_view host) const;

  std::unique_ptr<httplib::Server> server_;
  std::string host_;
  int port_;
  std::mutex mu_;
  bool stopped_ = false;  // guarded by mu_
  bool serving_ = false;  // guarded by mu_: the accept loop runs
  std::thread thread_;
};

}  // namespace tevako::httpx
