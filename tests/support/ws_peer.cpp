/*
 * Runs a Node WebSocket server as a child process and steers it through HTTPS requests to its
 * /control paths. A background thread stays in runProcess for as long as the child lives, while
 * the constructor waits for the child to write its origin to a file in a temporary folder. The
 * port taken from that origin serves both the control requests and the WebSocket URLs. Shutting
 * down means cancelling the context first and joining the thread second.
 */
#include "support/ws_peer.h"

#include <httplib.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/files.h"
#include "core/process.h"
#include "support/folder_waits.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace tevako::testing {

using namespace std::chrono_literals;

// Lives on the heap so the thread can keep a plain pointer to it. The thread sets `failure`
// together with `ended` under mu; `port` is set once, at the end of a successful start.
struct WsPeer::Impl {
  TempDir dir;
  core::Context ctx = core::Context::background().withCancel();
  std::thread thread;
  std::mutex mu;
  bool ended = false;  // guarded by mu
  std::string failure;
  int port = 0;

  // Each control call gets its own client, checked against the test CA. The read timeout of 20 s
  // leaves room for a /control/wait that takes its full 10 s to answer.
  std::unique_ptr<httplib::SSLClient> client() const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    c->set_ca_cert_path(testCa().caCertPath.string().c_str());
    c->enable_server_certificate_verification(true);
    c->set_read_timeout(20, 0);
    return c;
  }
};

WsPeer::WsPeer(std::string forward) : impl_(std::make_unique<Impl>()) {
  const auto& ca = testCa();
  const auto out = impl_->dir / "url.txt";
  core::ProcessOptions opts;
  opts.argv = {"node", std::string(TEVAKO_SOURCE_DIR) + "/tests/tools/ws_peer.mjs",
               "--cert", ca.serverCertPath.string(), "--key", ca.serverKeyPath.string(),
               "--out", out.string()};
  if (!forward.empty()) {
    opts.argv.insert(opts.argv.end(), {"--forward", forward, "--ca", ca.caCertPath.string()});
  }
  opts.timeout = 600s;
  Impl* im = impl_.get();
  // opts is captured by copy because the thread outlives the constructor's local.
  im->thread = std::thread([im, opts] {
    auto r = core::runProcess(im->ctx, opts);
    std::lock_guard lk(im->mu);
    im->ended = true;
    im->failure = r.ok() ? r->err : r.error().message();
  });
  // A child that has ended also stops the wait, so a failed start does not use up the 30 s; the
  // empty origin_ then tells it from success.
  const bool up = untilFolderSays(im->dir.path(), [&] {
    std::lock_guard lk(im->mu);
    if (im->ended) return true;
    auto text = core::readFile(out);
    // The file can exist before its content does, so an empty one means keep waiting.
    if (text.ok() && !text->empty()) {
      origin_ = *text;
      return true;
    }
    return false;
  }, 30s);
  if (!up || origin_.empty()) {
    std::string why;
    {
      std::lock_guard lk(im->mu);
      why = im->failure;
    }
    // The destructor does not run when the constructor throws, and destroying a joinable
    // std::thread terminates the program, so the thread is cancelled and joined here.
    im->ctx.cancel();
    im->thread.join();
    throw std::runtime_error("the WebSocket peer did not start: " + why);
  }
  im->port = std::stoi(origin_.substr(origin_.rfind(':') + 1));
}

WsPeer::~WsPeer() {
  impl_->ctx.cancel();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string WsPeer::wsUrl(std::string_view target) const {
  return "wss://127.0.0.1:" + std::to_string(impl_->port) + std::string(target);
}

namespace {

WsPeerState parseState(const std::string& body) {
  WsPeerState st;
  // With exceptions off, bad JSON gives a discarded value, which is not an object, so the caller
  // gets an empty state.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return st;
  for (const auto& c : j.value("connections", nlohmann::json::array())) {
    st.connections.push_back({c.value("id", 0), c.value("url", ""), c.value("open", false)});
  }
  for (const auto& m : j.value("received", nlohmann::json::array())) {
    st.received.push_back({m.value("conn", 0), m.value("data", "")});
  }
  return st;
}

}  // namespace

WsPeerState WsPeer::state() const {
  auto r = impl_->client()->Get("/control/state");
  if (!r) throw std::runtime_error("the WebSocket peer does not answer");
  return parseState(r->body);
}

bool WsPeer::waitFor(std::string_view query) const {
  auto r = impl_->client()->Get("/control/wait?" + std::string(query));
  // Unlike the other control calls, one without an answer gives false here rather than throwing.
  return r && r->status == 200;
}

int WsPeer::push(std::string_view text) const {
  auto r = impl_->client()->Post("/control/push", std::string(text), "application/json");
  if (!r) throw std::runtime_error("the WebSocket peer does not answer");
  return std::stoi(r->body);
}

int WsPeer::pushSize(size_t bytes) const {
  auto r = impl_->client()->Post("/control/push-size?bytes=" + std::to_string(bytes), "", "text/plain");
  if (!r) throw std::runtime_error("the WebSocket peer does not answer");
  return std::stoi(r->body);
}

int WsPeer::drop() const {
  auto r = impl_->client()->Post("/control/drop", "", "text/plain");
  if (!r) throw std::runtime_error("the WebSocket peer does not answer");
  return std::stoi(r->body);
}

void WsPeer::refuse(bool on) const {
  auto r = impl_->client()->Post(std::string("/control/refuse?on=") + (on ? "1" : "0"), "", "text/plain");
  if (!r) throw std::runtime_error("the WebSocket peer does not answer");
}

}  // namespace tevako::testing
