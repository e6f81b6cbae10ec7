// A loopback HTTP or HTTPS server for tests, speaking the real protocol.
//
//   FakeServer srv(FakeServer::Scheme::kHttps);
//   srv.on("GET", "/api/items/[0-9]+", [](const httplib::Request& req, httplib::Response& res) {
//     res.set_content(R"({"ok":true})", "application/json");
//   });
//   // The client under test trusts srv.ca().caCertPath (or caCertPem)
//   // through its CA setting; verification stays on. Then it fetches
//   // srv.url("/api/items/7").
//   EXPECT_EQ(srv.requests().at(0).header("Authorization"), "Bearer x");
//
// Test code only: it includes cpp-httplib, which production headers must not.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/test_ca.h"

namespace re2 {
class RE2;
}

namespace tevako::testing {

// What the server received, copied before the handler ran.
struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent, with the query
  httplib::Params params;
  httplib::Headers headers;  // names compared case-insensitively
  std::string body;

  // The first value of header `name`, or "" when absent.
  std::string header(const std::string& name) const;
};

class FakeServer {
 public:
  enum class Scheme { kHttp, kHttps };
  using Handler = httplib::Server::Handler;

  // Starts serving on 127.0.0.1 at a free port on its own thread, and returns
  // once the server is accepting. An HTTPS server presents the certificate of
  // testCa(). Throws std::runtime_error when it cannot start (a set-up fault
  // that fails the test, as TempDir does).
  explicit FakeServer(Scheme scheme = Scheme::kHttp);
  // Stops listening and joins the server's threads; a handler still running
  // is waited for, so handlers must not block on something the test holds.
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  Scheme scheme() const { return scheme_; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", no trailing slash.
  const std::string& baseUrl() const { return baseUrl_; }
  // baseUrl() + path; `path` starts with "/".
  std::string url(std::string_view path) const;
  // The CA to trust for an HTTPS server (the process's test CA).
  const TestCa& ca() const;

  // Routes requests whose method is `method` ("GET", "POST", … or "*" for
  // any; "GET" also answers HEAD) and whose path (without the query) fully
  // matches the RE2 pattern `pathPattern` to `handler`. The latest matching
  // route wins, so a test can replace an answer half-way. Safe to call while
  // requests are served, also from a handler. A request no route matches gets
  // 404. Throws std::invalid_argument for a pattern RE2 rejects.
  void on(std::string_view method, std::string_view pathPattern, Handler handler);

  // Every request received so far, oldest first.
  std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests were received; false on time-out.
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Route {
    std::string method;
    std::shared_ptr<const re2::RE2> pattern;
    std::shared_ptr<const Handler> handler;
  };

  void serve(const httplib::Request& req, httplib::Response& res);
  void shutDown();

  Scheme scheme_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  std::atomic<bool> listenerEnded_{false};  // set by listener_ as it returns
  int port_ = -1;
  std::string baseUrl_;

  mutable std::mutex mu_;
  mutable std::condition_variable received_;  // signalled under mu_ as requests_ grows
  std::vector<Route> routes_;                 // guarded by mu_
  std::vector<RecordedRequest> requests_;     // guarded by mu_
};

}  // namespace tevako::testing
