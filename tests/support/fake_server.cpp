#include "support/fake_server.h"

#include <csignal>
#include <stdexcept>
#include <utility>

#include <re2/re2.h>

namespace tevako::testing {
namespace {

// TLS writes go through plain write(2), which raises SIGPIPE when a client
// hangs up early; in a test process that would kill every remaining test.
void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

bool methodMatches(const std::string& route, const std::string& method) {
  return route == "*" || route == method || (route == "GET" && method == "HEAD");
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

FakeServer::FakeServer(Scheme scheme) : scheme_(scheme) {
  ignoreSigpipe();
  if (scheme == Scheme::kHttps) {
    const TestCa& ca = testCa();
    auto ssl = std::make_unique<httplib::SSLServer>(ca.serverCertPath.c_str(),
                                                    ca.serverKeyPath.c_str());
    if (!ssl->is_valid()) throw std::runtime_error("fake server: the TLS set-up was refused");
    server_ = std::move(ssl);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }

  // httplib waits out an idle kept-alive connection (5 s) before stop()
  // returns, so a client that outlives the server would stall every test's
  // tear-down; one request per connection keeps stopping prompt.
  server_->set_keep_alive_max_count(1);

  // One catch-all per method hands every request to our own table, which,
  // unlike httplib's, may change while requests are being served.
  auto all = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  server_->Get(".*", all);
  server_->Post(".*", all);
  server_->Put(".*", all);
  server_->Patch(".*", all);
  server_->Delete(".*", all);
  server_->Options(".*", all);

  // Binding before the thread starts gives the port at once; connections
  // made before the accept loop runs wait in the listen backlog.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ < 0) throw std::runtime_error("fake server: cannot bind to 127.0.0.1");
  baseUrl_ = std::string(scheme == Scheme::kHttps ? "https" : "http") + "://127.0.0.1:" +
             std::to_string(port_);

  listener_ = std::thread([this] {
    server_->listen_after_bind();
    listenerEnded_ = true;
  });
  // stop() only works once the accept loop is running, so the constructor
  // waits for it: otherwise a quick destruction could leave the loop running
  // and the join hanging. httplib offers no signal for this, hence the poll.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && !listenerEnded_ && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server_->is_running()) {
    shutDown();
    throw std::runtime_error("fake server: the accept loop did not start");
  }
}

FakeServer::~FakeServer() { shutDown(); }

void FakeServer::shutDown() {
  if (server_) server_->stop();
  if (listener_.joinable()) listener_.join();
}

std::string FakeServer::url(std::string_view path) const { return baseUrl_ + std::string(path); }

const TestCa& FakeServer::ca() const { return testCa(); }

void FakeServer::on(std::string_view method, std::string_view pathPattern, Handler handler) {
  auto pattern = std::make_shared<const re2::RE2>(pathPattern, re2::RE2::Quiet);
  if (!pattern->ok())
    throw std::invalid_argument("fake server: bad route pattern \"" + std::string(pathPattern) +
                                "\": " + pattern->error());
  std::lock_guard lock(mu_);
  routes_.push_back(
      {std::string(method), std::move(pattern), std::make_shared<const Handler>(std::move(handler))});
}

void FakeServer::serve(const httplib::Request& req, httplib::Response& res) {
  std::shared_ptr<const Handler> handler;
  {
    std::lock_guard lock(mu_);
    requests_.push_back({req.method, req.path, req.target, req.params, req.headers, req.body});
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (methodMatches(it->method, req.method) && re2::RE2::FullMatch(req.path, *it->pattern)) {
        handler = it->handler;
        break;
      }
    }
  }
  received_.notify_all();
  // Called without the lock, so a handler may add routes or wait a while.
  if (handler) {
    (*handler)(req, res);
  } else {
    res.status = 404;
    res.set_content("fake server: no route for " + req.method + " " + req.path + "\n",
                    "text/plain");
  }
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool FakeServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return received_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

}  // namespace tevako::testing
