// What the tests that drive Debian's Chromium share: the browser runs as
// the unprivileged browser user with a profile of its own, in an engine
// of the test's own, against pages of a loopback server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "browser/engine.h"
#include "browser/internal/conn.h"
#include "browser/session.h"
#include "support/browser_user.h"
#include "support/fake_server.h"

namespace tevako::browser {

inline constexpr const char* kChromium = "/usr/bin/chromium";

class LiveBrowserTest : public ::testing::Test {
 protected:
  LiveBrowserTest() : engine_(options()) {}

  EngineOptions options() {
    EngineOptions o;
    o.detect = [] { return std::vector<std::string>{kChromium}; };
    o.procAttr = [this](core::PipedProcessOptions& p) { home_.adjust(p); };
    o.userDataDir = home_.profile();
    return o;
  }

  // Serves `html` at `path`.
  void page(const std::string& path, std::string html) {
    server_.on("GET", path, [html](const httplib::Request&, httplib::Response& res) {
      res.set_content(html, "text/html; charset=utf-8");
    });
  }

  std::unique_ptr<Session> open(std::chrono::nanoseconds timeout = std::chrono::seconds(30),
                                const core::Context& parent = core::Context::background()) {
    auto s = NewSession(parent, timeout, engine_);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
    return s.ok() ? std::move(*s) : nullptr;
  }

  // Waits (bounded) for a condition the browser brings about: `cond` is
  // checked at once and again after each event the browser sends, since
  // every change a test waits for arrives with one (its listeners run
  // before this one, so what they keep is up to date by then).
  template <class F>
  bool eventually(F cond, std::chrono::seconds bound = std::chrono::seconds(15)) {
    auto root = engine_.GetBrowserContext();
    if (!root.ok()) return false;
    std::shared_ptr<internal::Conn> conn = (*root)->conn();
    // Shared with the listener, which the connection may outlive this
    // call's frame with until unlisten returns.
    struct Events {
      std::mutex mu;
      std::condition_variable cv;
      uint64_t count = 0;  // guarded by mu
    };
    auto events = std::make_shared<Events>();
    const uint64_t listener = conn->listen(std::string(internal::Conn::kEverySession),
                                           [events](const std::string&, const nlohmann::json&) {
                                             {
                                               std::lock_guard lock(events->mu);
                                               ++events->count;
                                             }
                                             events->cv.notify_all();
                                           });
    const auto until = std::chrono::steady_clock::now() + bound;
    bool held = false;
    for (;;) {
      uint64_t seen = 0;
      {
        std::lock_guard lock(events->mu);
        seen = events->count;
      }
      if (cond()) {
        held = true;
        break;
      }
      std::unique_lock lock(events->mu);
      if (!events->cv.wait_until(lock, until, [&] { return events->count != seen; })) break;
    }
    conn->unlisten(listener);
    return held;
  }

  testing::BrowserHome home_;  // before engine_: the engine's browser uses it
  Engine engine_;
  testing::FakeServer server_;
};

}  // namespace tevako::browser
