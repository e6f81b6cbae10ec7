// What the tests that drive Debian's Chromium share: the browser runs as
// the unprivileged browser user with a profile of its own, in an engine
// of the test's own, against pages of a loopback server.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "browser/engine.h"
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

  // Waits (bounded) for a condition the browser brings about.
  template <class F>
  static bool eventually(F cond, std::chrono::seconds bound = std::chrono::seconds(15)) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  testing::BrowserHome home_;  // before engine_: the engine's browser uses it
  Engine engine_;
  testing::FakeServer server_;
};

}  // namespace tevako::browser
