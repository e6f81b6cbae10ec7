#include "browser/session.h"

#include <signal.h>

#include <atomic>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/internal/conn.h"
#include "live.h"
#include "support/gate.h"
#include "support/matchers.h"

namespace tevako::browser {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::ErrorIs;
using testing::HasMessage;
using testing::IsOk;

using SessionTest = LiveBrowserTest;

bool sameError(const NetworkError& e, const std::string& method, const std::string& url, int64_t status) {
  return e.Method == method && e.URL == url && e.Status == status;
}

// The page targets the browser has open.
size_t pageTargets(Engine& engine) {
  auto root = engine.GetBrowserContext();
  if (!root.ok()) return 0;
  // Goes over the browser's own connection, not a tab's, with a time limit so that a stuck browser
  // cannot hang the test.
  auto r = (*root)->conn()->call(core::Context::background().withTimeout(10s), "Target.getTargets", nullptr);
  if (!r.ok()) return 0;
  size_t n = 0;
  for (const auto& t : (*r)["targetInfos"]) n += t.value("type", "") == "page";
  return n;
}

TEST_F(SessionTest, MonitorReportsFailedResponsesConsoleErrorsAndExceptions) {
  // One page sets off each case: an uncaught error, a 404, a host that does not resolve, two
  // console errors and a POST answered with 500.
  page("/", "<script>throw new Error('first line')</script>\n"
            "<img src=\"/missing.png\"><img src=\"http://host.invalid/x.png\">\n"
            "<script>console.error('boom', {a: 1}); console.error(undefined); console.log('fine');\n"
            "fetch('/api', {method: 'POST'});</script>");
  server_.on("POST", "/api", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  auto s = open();
  ASSERT_TRUE(s);
  ASSERT_THAT(s->Navigate(server_.url("/")), IsOk());
  // Reports can come in after Navigate has returned, so the test polls until two responses and
  // three console entries are there.
  bool all = eventually([&] {
    auto [net, console] = s->monitor.Results();
    return net.size() >= 2 && console.size() >= 3;
  });
  auto [net, console] = s->monitor.Results();
  ASSERT_TRUE(all);
  // The host that does not resolve is not listed (the browser's own favicon
  // request may be).
  EXPECT_FALSE(std::any_of(net.begin(), net.end(), [](auto& e) { return e.URL.find("host.invalid") != std::string::npos; }));
  EXPECT_TRUE(std::any_of(net.begin(), net.end(), [&](auto& e) { return sameError(e, "GET", server_.url("/missing.png"), 404); }));
  EXPECT_TRUE(std::any_of(net.begin(), net.end(), [&](auto& e) { return sameError(e, "POST", server_.url("/api"), 500); }));
  // Strings are shown quoted and an object by its type name, joined by a space.
  EXPECT_THAT(console, Contains("\"boom\" Object"));
  // An undefined argument gives no text, so the entry falls back to the name of the call.
  EXPECT_THAT(console, Contains("console.error"));
  // DevTools counts lines from 0, while the report counts from 1.
  EXPECT_THAT(console, Contains(HasSubstr("Line 1: Error: first line")));
}

TEST_F(SessionTest, DeadlineIsTheNearerOfParentAndTimeOut) {
  // The browser is up first, so a slow launch on a busy machine does not
  // eat the parent's time.
  ASSERT_THAT(engine_.GetBrowserContext(), IsOk());
  core::Context parent = core::Context::background().withTimeout(20s);
  // Sixty seconds would outlast the parent's twenty, so the parent's own deadline must come back
  // unchanged.
  auto s = open(60s, parent);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Ctx.deadline(), parent.deadline());

  // The deadline is set at some moment between the two clock readings, so both bounds hold without
  // a tolerance.
  auto before = core::Context::Clock::now();
  auto t = open(20s);
  auto after = core::Context::Clock::now();
  ASSERT_TRUE(t && t->Ctx.deadline());
  EXPECT_GE(*t->Ctx.deadline(), before + 20s);
  EXPECT_LE(*t->Ctx.deadline(), after + 20s);

  // The parent's cancellation reaches the session at once.
  parent.cancel();
  EXPECT_THAT(s->Navigate(server_.url("/")), ErrorIs(core::kCanceled));
  EXPECT_THAT(NewSession(parent, 1s, engine_), HasMessage("任务已取消，无法打开浏览器: context canceled"));
}

TEST_F(SessionTest, CloseLeavesNoTabBehindAndIsIdempotent) {
  auto s = open();
  ASSERT_TRUE(s);
  // This count hides the fixture's open() from here on. It includes the session's own tab, hence
  // open - 1 below.
  size_t open = pageTargets(engine_);
  // The browser reports each target it destroys once asked to.
  auto root = engine_.GetBrowserContext();
  ASSERT_THAT(root, IsOk());
  ASSERT_THAT((*root)->conn()->call(core::Context::background().withTimeout(10s), "Target.setDiscoverTargets",
                                    {{"discover", true}}),
              IsOk());
  s->Close();
  EXPECT_TRUE(eventually([&] { return pageTargets(engine_) == open - 1; }));
  s->Close();
  EXPECT_THAT(s->Navigate("about:blank"), HasMessage("会话已失效"));
}

TEST_F(SessionTest, APageThatNeverAnswersEndsAtTheDeadline) {
  // The hanging answer holds only what it shares with the test, since the
  // server outlives this test body's locals.
  auto gate = std::make_shared<tevako::testing::Gate>();
  server_.on("GET", "/hang", [gate](const httplib::Request&, httplib::Response& res) {
    gate->wait();
    res.set_content("late", "text/plain");
  });
  // Unlike /hang, the server does answer here; the timer then starts a loop that blocks the page's
  // thread for good.
  page("/busy", "<p>busy</p><script>setTimeout(() => { for (;;) {} }, 0)</script>");
  // Declared before the first ASSERT so that an early return also frees the handler waiting at the
  // gate.
  tevako::testing::OpenAtEnd openAtEnd{gate};

  for (const char* path : {"/hang", "/busy"}) {
    SCOPED_TRACE(path);
    auto s = open(3s);
    ASSERT_TRUE(s);
    auto started = std::chrono::steady_clock::now();
    core::Status st = s->Navigate(server_.url(path));
    EXPECT_THAT(st, ErrorIs(core::kDeadlineExceeded));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    s->Close();
  }
  // The browser itself is fine: the next session works.
  page("/ok", "<p>ok</p>");
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_THAT(s->Navigate(server_.url("/ok")), IsOk());
}

TEST_F(SessionTest, ABrowserThatDiesIsLaunchedAfreshByTheNextCall) {
  page("/", "<p>hi</p>");
  auto s = open();
  ASSERT_TRUE(s);
  auto root = engine_.GetBrowserContext();
  ASSERT_THAT(root, IsOk());
  pid_t first = (*root)->pid();
  // A negative pid signals the whole process group, so the browser's helper processes die too.
  // This needs the browser to lead a group of its own.
  ASSERT_EQ(::kill(-first, SIGKILL), 0);
  EXPECT_THAT(s->Navigate(server_.url("/")), ErrorIs(internal::kConnectionEnded));
  s->Close();

  auto again = open();
  ASSERT_TRUE(again);
  auto root2 = engine_.GetBrowserContext();
  ASSERT_THAT(root2, IsOk());
  EXPECT_NE((*root2)->pid(), first);
  EXPECT_THAT(again->Navigate(server_.url("/")), IsOk());
}

// A stand-in browser that misbehaves on the pipe at the first navigation.

TEST(BadPipe, EachMisbehaviourEndsTheCallWithAnError) {
  struct Row {
    const char* mode;
    const core::ErrorKind* kind;
    const char* text;
  } rows[] = {
      {"garbage", &internal::kConnectionEnded, "not JSON"},
      {"truncated", &internal::kConnectionEnded, "in the middle of a message"},
      {"die", &internal::kConnectionEnded, "closed its DevTools pipe"},
      {"silent", &core::kDeadlineExceeded, "deadline"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    EngineOptions o;
    o.detect = [] { return std::vector<std::string>{FAKE_CDP_SCRIPT}; };
    std::string mode = row.mode;
    o.procAttr = [mode](core::PipedProcessOptions& p) { p.env.emplace_back("FAKE_CDP_MODE", mode); };
    o.userDataDir = "/nonexistent";
    Engine engine(o);
    // The 2s limit is what ends the silent row; the other rows fail because the pipe breaks.
    auto s = NewSession(core::Context::background(), 2s, engine);
    ASSERT_THAT(s, IsOk());
    auto started = std::chrono::steady_clock::now();
    core::Status st = (*s)->Navigate("http://127.0.0.1:1/");
    EXPECT_THAT(st, ErrorIs(*row.kind));
    EXPECT_THAT(st, HasMessage(HasSubstr(row.text)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    (*s)->Close();
    // Kinds are compared by address. A silent browser has not ended its connection, so its row has
    // no relaunch to check.
    if (row.kind == &internal::kConnectionEnded) {
      // Gone for good: the next call launches a new one.
      auto root = engine.GetBrowserContext();
      ASSERT_THAT(root, IsOk());
      EXPECT_FALSE((*root)->ended());
    }
  }
}

}  // namespace
}  // namespace tevako::browser
