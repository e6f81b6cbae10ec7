#include "httpx/client.h"

#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "httpx/status_error.h"
#include "support/fake_server.h"
#include "support/gate.h"
#include "support/matchers.h"

namespace tevako::httpx {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tevako::testing::FakeServer;
using testing::ErrorIs;
using testing::HasMessage;
using testing::IsOk;
using namespace std::chrono_literals;

Client trusting(std::chrono::milliseconds timeout = 10s) {
  Settings s;
  s.timeout = timeout;
  s.caFile = tevako::testing::testCa().caCertPath;
  return Client(s);
}

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

// Holds a handler until the test lets it go (or a few seconds pass), so a
// request can be left hanging without a fixed sleep in the test.
using tevako::testing::Gate;

TEST(Client, VerifiesTheServerAgainstTheGivenRoots) {
  FakeServer srv(FakeServer::Scheme::kHttps);
  srv.on("GET", "/x", [](const auto&, auto& res) { res.set_content("hi", "text/plain"); });
  auto ok = trusting().Do(core::Context::background(), get(srv.url("/x")), 100);
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->statusLine, "200 OK");
  EXPECT_EQ(ok->body, "hi");
  // The system's roots do not know the test CA: the request fails.
  EXPECT_THAT(NewHTTPClient(10s).Do(core::Context::background(), get(srv.url("/x")), 100),
              HasMessage(HasSubstr("SSL")));
}

TEST(Client, DefaultSettingsTrustTheRootsSSLCertFileNames) {
  FakeServer srv(FakeServer::Scheme::kHttps);
  srv.on("GET", "/x", [](const auto&, auto& res) { res.set_content("hi", "text/plain"); });
  std::string ca = tevako::testing::testCa().caCertPath.string();
  ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
  auto ok = NewHTTPClient(10s).Do(core::Context::background(), get(srv.url("/x")), 100);
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(ok->body, "hi");
}

TEST(Client, SendsOnlyTheHeadersAskedFor) {
  FakeServer srv;
  srv.on("*", "/.*", [](const auto&, auto& res) { res.status = 204; });
  Request del;
  del.method = "DELETE";
  del.url = srv.url("/a");
  ASSERT_THAT(trusting().Do(core::Context::background(), del, 10), IsOk());
  Request post;
  post.method = "POST";
  post.url = srv.url("/b");
  post.body = std::string(4096, 'x');
  post.headers = {{"Authorization", "Bearer t"}};
  ASSERT_THAT(trusting().Do(core::Context::background(), post, 10), IsOk());

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "DELETE");
  EXPECT_EQ(reqs[0].header("Content-Type"), "");
  EXPECT_EQ(reqs[0].header("Authorization"), "");
  EXPECT_EQ(reqs[0].header("Accept"), "");
  EXPECT_EQ(reqs[1].header("Content-Type"), "");  // curl's form type is not added
  EXPECT_EQ(reqs[1].header("Expect"), "");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer t");
  EXPECT_EQ(reqs[1].body.size(), 4096u);
}

TEST(Client, FollowsRedirectsOnlyWithinTheOrigin) {
  FakeServer home;
  FakeServer other;
  other.on("*", "/.*", [](const auto&, auto& res) { res.set_content("elsewhere", "text/plain"); });
  home.on("POST", "/see-other", [](const auto&, auto& res) { res.set_redirect("/landed", 303); });
  home.on("GET", "/landed", [](const auto&, auto& res) { res.set_content("landed", "text/plain"); });
  home.on("GET", "/away", [&](const auto&, auto& res) { res.set_redirect(other.url("/stolen"), 302); });

  Request post;
  post.method = "POST";
  post.url = home.url("/see-other");
  post.body = "{}";
  post.headers = {{"Authorization", "Bearer secret"}, {"Content-Type", "application/json"}};
  auto followed = trusting().Do(core::Context::background(), post, 100);
  ASSERT_THAT(followed, IsOk());
  EXPECT_EQ(followed->body, "landed");
  EXPECT_EQ(followed->url, home.url("/landed"));
  auto reqs = home.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer secret");
  EXPECT_EQ(reqs[1].header("Content-Type"), "");

  // Another port is another origin: the redirect is the answer, and the
  // token never reaches the other server.
  Request away = get(home.url("/away"));
  away.headers = {{"Authorization", "Bearer secret"}};
  auto stopped = trusting().Do(core::Context::background(), away, 100);
  ASSERT_THAT(stopped, IsOk());
  EXPECT_EQ(stopped->status, 302);
  EXPECT_THAT(Read(std::move(*stopped)), HasMessage("HTTP 302"));
  EXPECT_THAT(other.requests(), IsEmpty());
}

TEST(Client, NeverFollowsFromHttpsToHttp) {
  FakeServer plain;
  FakeServer secure(FakeServer::Scheme::kHttps);
  std::string downgrade = "http://127.0.0.1:" + std::to_string(secure.port()) + "/x";
  secure.on("GET", "/start", [&](const auto&, auto& res) { res.set_redirect(downgrade, 301); });
  auto r = trusting().Do(core::Context::background(), get(secure.url("/start")), 100);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->status, 301);
}

TEST(Client, CancellingTheContextEndsTheTransferAtOnce) {
  Gate gate;  // outlives the server, whose handler waits on it
  FakeServer srv;
  srv.on("GET", "/slow", [&](const auto&, auto& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  core::Context ctx = core::Context::background().withCancel();
  std::thread canceller([&] {
    srv.waitForRequests(1);
    ctx.cancel();
  });
  // The server answers only after the call returned, so a call that did not
  // end at the cancel would never return.
  auto r = trusting().Do(ctx, get(srv.url("/slow")), 100);
  canceller.join();
  gate.open();
  EXPECT_THAT(r, ErrorIs(core::kCanceled));
}

TEST(Client, TheClientTimeLimitBoundsTheWholeRequest) {
  Gate gate;  // outlives the server, whose handler waits on it
  FakeServer srv;
  srv.on("GET", "/slow", [&](const auto&, auto& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  auto r = trusting(150ms).Do(core::Context::background(), get(srv.url("/slow")), 100);
  gate.open();
  EXPECT_THAT(r, ErrorIs(core::kDeadlineExceeded));
  EXPECT_THAT(r, HasMessage(HasSubstr("请求超时")));
}

TEST(Client, ReadsNoMoreThanTheLimit) {
  FakeServer srv;
  srv.on("GET", "/big", [](const auto&, auto& res) { res.set_content(std::string(100000, 'z'), "text/plain"); });
  auto r = trusting().Do(core::Context::background(), get(srv.url("/big")), 10);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->body, std::string(10, 'z'));
  EXPECT_TRUE(r->overLimit);
}

TEST(Client, ConnectsThroughTheDialerWithItsOwnResolver) {
  FakeServer srv(FakeServer::Scheme::kHttps);
  srv.on("GET", "/x", [](const auto&, auto& res) { res.set_content("ok", "text/plain"); });
  Settings s;
  s.timeout = 10s;
  s.caFile = tevako::testing::testCa().caCertPath;
  std::vector<std::string> seen;
  s.dial.resolve = [](const core::Context&, const std::string& host) -> core::Result<std::vector<std::string>> {
    if (host != "localhost") return core::Error("unexpected host " + host);
    return std::vector<std::string>{"192.0.2.1", "127.0.0.1"};
  };
  s.dial.dial = [](const core::Context& ctx, const std::string& net, const std::string& target) -> core::Result<Conn> {
    if (target.rfind("192.0.2.1", 0) == 0) {  // a dead address: waits until the race is over
      ctx.wait();
      return *ctx.err();
    }
    return defaultDialHooks().dial(ctx, net, target);
  };
  auto r = Client(s).Do(core::Context::background(),
                        get("https://localhost:" + std::to_string(srv.port()) + "/x"), 100);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->body, "ok");
}

TEST(Client, TakesTheProxyFromTheEnvironment) {
  FakeServer proxy;
  proxy.on("GET", ".*", [](const auto&, auto& res) { res.set_content("via proxy", "text/plain"); });
  ::setenv("http_proxy", proxy.baseUrl().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto r = trusting().Do(core::Context::background(), get("http://site.invalid/page"), 100);
  ::setenv("no_proxy", "site.invalid", 1);
  auto direct = trusting(2s).Do(core::Context::background(), get("http://site.invalid/page"), 100);
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->body, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://site.invalid/page");
  EXPECT_FALSE(direct.ok());  // excluded by no_proxy: resolved directly, and there is no such host
}

TEST(Client, OnlyHttpAndHttps) {
  EXPECT_THAT(trusting().Do(core::Context::background(), get("ftp://127.0.0.1/x"), 10),
              HasMessage(HasSubstr("只支持 http 和 https")));
  EXPECT_THAT(trusting().Do(core::Context::background(), get("file:///etc/passwd"), 10),
              HasMessage(HasSubstr("只支持 http 和 https")));
}

TEST(Client, APathWithDotSegmentsIsNotSent) {
  FakeServer srv;
  srv.on("GET", ".*", [](const auto&, auto& res) { res.set_content("ok", "text/plain"); });
  for (const char* path : {"/sites/s/members/..", "/a/./b", "/a/%2E%2e/b", "/a/..?x=1", "/.",
                           "/sites/a%2F..%2F..", "/sites/a%2f%2E%2E/x"}) {
    SCOPED_TRACE(path);
    EXPECT_THAT(trusting().Do(core::Context::background(), get(srv.url(path)), 10),
                HasMessage(HasSubstr("路径里有 . 或 .. 段")));
  }
  EXPECT_THAT(srv.requests(), IsEmpty());
  // Dots that are part of a name are no such segment.
  for (const char* path : {"/a/..b", "/a/.../c", "/v1/models/..:generate"}) {
    auto r = trusting().Do(core::Context::background(), get(srv.url(path)), 10);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(srv.requests().back().path, path);
  }
}

// A header value holding a line break would end its header and start one
// the caller never wrote; nothing of such a request is sent.
TEST(Client, AHeaderWithALineBreakIsNotSent) {
  FakeServer srv;
  srv.on("GET", ".*", [](const auto&, auto& res) { res.set_content("ok", "text/plain"); });
  struct Row {
    const char* name;
    std::string header, value, message;
  } rows[] = {
      {"CR LF", "Authorization", "Bearer abc\r\nX-Injected: yes", "请求头 Authorization 含有控制字符"},
      {"bare LF", "X-Quib-Site-Key", "abc\nX-Injected: yes", "请求头 X-Quib-Site-Key 含有控制字符"},
      {"bare CR", "Authorization", "abc\rX-Injected: yes", "请求头 Authorization 含有控制字符"},
      {"other control", "Authorization", std::string("abc\0def", 7), "请求头 Authorization 含有控制字符"},
      {"name with a colon", "X-A: b", "c", "请求头名称无效"},
      {"name with a line break", "X-A\r\nX-Injected", "yes", "请求头名称无效"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Request r = get(srv.url("/x"));
    r.headers = {{row.header, row.value}};
    auto resp = trusting().Do(core::Context::background(), r, 10);
    EXPECT_THAT(resp, HasMessage(HasSubstr(row.message)));
    if (!resp.ok()) {
      EXPECT_THAT(resp.error().message(), ::testing::Not(HasSubstr("abc")));
    }
  }
  EXPECT_THAT(srv.requests(), IsEmpty());
}

TEST(Client, ErrorsNameAURLWithoutItsPassword) {
  core::Context cancelled = core::Context::background().withCancel();
  cancelled.cancel();
  for (std::string url : {"http://ann:hunter2@127.0.0.1:1/x", "http://ann:hunter2@127.0.0.1:1/a b",
                          "http://ann:hunter2@127.0.0.1:1/a/../b"}) {
    SCOPED_TRACE(url);
    auto r = trusting().Do(cancelled, get(url), 10);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), HasSubstr("ann:******@127.0.0.1:1/"));
    EXPECT_THAT(r.error().message(), ::testing::Not(HasSubstr("hunter2")));
  }
  ::setenv("http_proxy", "http://ann:hunter2@:3128", 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto viaProxy = trusting().Do(core::Context::background(), get("http://127.0.0.1:1/x"), 10);
  ::unsetenv("http_proxy");
  EXPECT_THAT(viaProxy, HasMessage(HasSubstr("代理地址无效: http://ann:******@:3128")));

  // A password holding "/" or "#" ends the authority early and stands in
  // the port's place: neither the port error nor the named URL shows it.
  for (std::string url : {"https://bob:s3cr3tpw/x@127.0.0.1:1/a", "https://bob:s3cr3tpw#x@127.0.0.1:1/a"}) {
    SCOPED_TRACE(url);
    auto r = trusting().Do(core::Context::background(), get(url), 10);
    EXPECT_THAT(r, HasMessage(HasSubstr("URL 的端口无效")));
    if (!r.ok()) {
      EXPECT_THAT(r.error().message(), ::testing::Not(HasSubstr("s3cr3tpw")));
    }
  }
  ::setenv("https_proxy", "http://bob:s3cr3tpw/x@127.0.0.1:3128", 1);
  auto badProxy = trusting().Do(core::Context::background(), get("https://127.0.0.1:1/x"), 10);
  ::unsetenv("https_proxy");
  EXPECT_THAT(badProxy, HasMessage(HasSubstr("代理地址无效: URL 的端口无效")));
  if (!badProxy.ok()) {
    EXPECT_THAT(badProxy.error().message(), ::testing::Not(HasSubstr("s3cr3tpw")));
  }
}

}  // namespace
}  // namespace tevako::httpx
