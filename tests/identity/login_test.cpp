/*
 * Drives Client::Login over loopback, with FakeIdp as the provider and an opener callback playing
 * both the browser and its operator. Login hands the address of its local server to the opener;
 * visiting continue leads through the provider's redirect to the callback, after which the code is
 * exchanged and the profile built. Tests adjust the config, the opener or the provider's replies
 * before the call, then check the result and the requests the provider recorded. The opener runs
 * on a thread of its own, so a test must synchronise with it before reading what it stored.
 */
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_idp.h"
#include "httpx/url.h"
#include "identity/client.h"
#include "support/fake_browser.h"
#include "support/matchers.h"

namespace tevako::identity {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tevako::testing::FakeBrowser;
using testing::ErrorIs;
using testing::HasMessage;
using testing::IsOk;
using namespace std::chrono_literals;

// Carries no cancellation of its own; tests that need to cancel or set a deadline derive a context
// from it.
const core::Context bg = core::Context::background();

class LoginTest : public ::testing::Test {
 protected:
  // The centre address uses the reserved .invalid domain, which never resolves, so these sign-ins
  // cannot depend on reaching a centre. The issuer gets a trailing slash to show that the
  // discovery path is still joined correctly.
  LoginTest() {
    cfg_.CenterBaseURL = "https://center.invalid";
    cfg_.Issuer = idp_.issuer() + "/";
    cfg_.RedirectURI = "http://127.0.0.1:" + std::to_string(freePort()) + "/callback";
    client_.HTTP = trustingHTTP();
    // The browser: shows the chooser, then the operator picks "使用该账号".
    open([this](const core::Context&, const std::string& url) -> core::Status {
      opened_ = url;
      chooser_ = browser_.open(url);
      // The url ends in a slash, so the page name is simply appended. The browser follows the
      // redirects from here to the callback, which makes last_ the final result page.
      last_ = browser_.open(url + "continue");
      return {};
    });
  }
  // Goes through openers_ so that openers_.wait() also covers an opener a test puts in place of
  // the default one.
  void open(OpenURL fn) { client_.Open = openers_.wrap(std::move(fn)); }

  FakeIdp idp_;
  center::Config cfg_;
  Client client_;
  FakeBrowser browser_;
  std::string opened_;
  tevako::testing::BrowsedPage chooser_, last_;
  Openers openers_;  // last: waits for the openers before the rest goes
};

TEST_F(LoginTest, SignsInWithPkceAndBuildsTheProfile) {
  auto before = core::systemClock().now();
  auto tok = client_.Login(bg, cfg_, LoginOpt{{"u1", "Ann", "", "", ""}, ""});
  ASSERT_THAT(tok, IsOk());
  // Login can return while the browser is still loading the result page; without this wait,
  // reading last_ would race with the opener.
  openers_.wait();
  EXPECT_THAT(opened_, StartsWith("http://127.0.0.1:"));
  EXPECT_THAT(chooser_.body, HasSubstr("使用该账号"));
  EXPECT_THAT(last_.body, HasSubstr("登录成功"));
  EXPECT_EQ(tok->Sub, "u1");
  EXPECT_EQ(tok->RefreshToken, "rt-1");
  // ID-token claims, then access-token claims, then userinfo.
  EXPECT_EQ(tok->Profile, (Profile{"u1", "From Access", "https://pic.example/u1.png", "id@example.com", "138"}));
  // The provider grants 600 seconds, counted from some moment during Login. Clock readings from
  // before and after the call therefore bound the expiry on both sides.
  EXPECT_GE(tok->Expiry, before + 600s);
  EXPECT_LE(tok->Expiry, core::systemClock().now() + 600s);

  auto authorize = idp_.at("/authorize");
  ASSERT_EQ(authorize.size(), 1u);
  std::string query = authorize[0].target.substr(authorize[0].target.find('?') + 1);
  auto q = httpx::parseQuery(query);
  EXPECT_EQ(query.substr(0, query.find('=')), "client_id");  // keys in alphabetical order
  // Parsing and encoding again must give the identical string, which checks the order of every key
  // and the escaping, not just the first key.
  EXPECT_EQ(httpx::encodeQuery(q), query);
  EXPECT_EQ(httpx::firstValue(q, "tenant"), "t1");  // the endpoint's own query stays
  EXPECT_EQ(httpx::firstValue(q, "response_type"), "code");
  EXPECT_EQ(httpx::firstValue(q, "scope"), "openid profile email phone");
  EXPECT_EQ(httpx::firstValue(q, "code_challenge_method"), "S256");
  EXPECT_EQ(httpx::firstValue(q, "prompt"), "login");
  EXPECT_EQ(httpx::firstValue(q, "redirect_uri"), cfg_.RedirectURI);
  EXPECT_EQ(httpx::firstValue(q, "state").size(), 32u);

  auto token = idp_.at("/token");
  ASSERT_EQ(token.size(), 1u);
  // No client credentials travel in this header; the exchange is tied to the sign-in by the code
  // and the verifier in the form.
  EXPECT_EQ(token[0].header("Authorization"), "");
  EXPECT_EQ(token[0].header("Content-Type"), "application/x-www-form-urlencoded");
  auto form = httpx::parseQuery(token[0].body);
  EXPECT_EQ(httpx::encodeQuery(form), token[0].body);
  std::string verifier = httpx::firstValue(form, "code_verifier");
  EXPECT_EQ(verifier.size(), 43u);
  // Links the two legs: the challenge sent to the authorize endpoint must be derived from the
  // verifier that is revealed only at the token endpoint.
  EXPECT_EQ(challengeOf(verifier), httpx::firstValue(q, "code_challenge"));
  EXPECT_EQ(httpx::firstValue(form, "code"), "the-code");
  EXPECT_EQ(httpx::firstValue(form, "grant_type"), "authorization_code");
  EXPECT_EQ(httpx::firstValue(form, "redirect_uri"), cfg_.RedirectURI);
  EXPECT_EQ(idp_.at("/userinfo").at(0).header("Authorization"), "Bearer " + tok->AccessToken);
}

TEST_F(LoginTest, ABusyPortFallsBackToAFreeOne) {
  // Hold 8765 the way another program would (or find it held already).
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(8765);
  ::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(holder, 1);
  cfg_.RedirectURI = "";  // the default, http://127.0.0.1:8765/callback
  auto tok = client_.Login(bg, cfg_, {});
  ::close(holder);
  ASSERT_THAT(tok, IsOk());
  openers_.wait();
  // OAuth requires the same redirect_uri in the authorize and token requests, so the fallback port
  // has to show up in both, not only in the address the browser opens.
  std::string redirect = httpx::firstValue(httpx::parseQuery(idp_.at("/token").at(0).body), "redirect_uri");
  EXPECT_THAT(redirect, StartsWith("http://127.0.0.1:"));
  EXPECT_THAT(redirect, ::testing::EndsWith("/callback"));
  EXPECT_NE(redirect, "http://127.0.0.1:8765/callback");
  EXPECT_EQ(redirect, "http://" + opened_.substr(7, opened_.size() - 8) + "/callback");
  std::string authorize = idp_.at("/authorize").at(0).target;
  EXPECT_EQ(httpx::firstValue(httpx::parseQuery(authorize.substr(authorize.find('?') + 1)), "redirect_uri"), redirect);
}

TEST_F(LoginTest, LocalhostIsKeptAndOtherSpellingsRefused) {
  int port = freePort();
  cfg_.RedirectURI = "http://localhost:" + std::to_string(port) + "/cb";
  ASSERT_THAT(client_.Login(bg, cfg_, {}), IsOk());
  openers_.wait();
  // The browser is sent to the numeric address, while the provider still sees localhost exactly as
  // configured, since it may compare the redirect address literally.
  EXPECT_EQ(opened_, "http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(httpx::firstValue(httpx::parseQuery(idp_.at("/token").at(0).body), "redirect_uri"), cfg_.RedirectURI);

  // The host check is narrower than isLoopbackHost, which accepts LOCALHOST and ::1.
  for (const char* bad : {"http://LOCALHOST:9/cb", "http://192.168.1.2:9/cb", "http://[::1]:9/cb"}) {
    SCOPED_TRACE(bad);
    cfg_.RedirectURI = bad;
    EXPECT_THAT(client_.Login(bg, cfg_, {}), HasMessage("回调地址须是本机 127.0.0.1"));
  }
  // These paths belong to the local server's own pages (the chooser, continue and switch), so a
  // callback there could not be told apart from them.
  for (const char* clash : {"http://127.0.0.1:9/", "http://127.0.0.1:9/continue", "http://127.0.0.1:9/switch"}) {
    SCOPED_TRACE(clash);
    cfg_.RedirectURI = clash;
    EXPECT_THAT(client_.Login(bg, cfg_, {}), HasMessage(HasSubstr("回调路径不能是")));
  }
}

TEST_F(LoginTest, RefusesBeforeListening) {
  center::Config empty;
  empty.Issuer = "https://id.example";
  // With a built-in centre the empty address would be filled in, and the first message below would
  // not be the one returned.
  if (!center::defaultCenterBaseURL().empty()) GTEST_SKIP() << "the build sets a centre";
  EXPECT_THAT(client_.Login(bg, empty, {}), HasMessage("请先填写中心地址、Issuer 和 Client ID"));
  Client noBrowser;
  EXPECT_THAT(noBrowser.Login(bg, cfg_, {}), HasMessage("没有打开浏览器的方式"));
}

TEST_F(LoginTest, TheFirstCallbackDecides) {
  struct Row {
    const char* name;
    std::string query;
    const char* message;
    const char* page;
  };
  // The second row's state is wrong too and the third has none, yet the provider's error is
  // reported: it takes precedence over the state check. A description, when given, is shown
  // instead of the bare error code.
  const Row rows[] = {
      {"stale tab", "?code=c&state=old", "登录状态不匹配", "登录状态不匹配"},
      {"provider error", "?error=access_denied&state=x", "access_denied", "登录未完成"},
      {"provider error text", "?error=e&error_description=%E6%8B%92%E7%BB%9D", "拒绝", "登录未完成"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto page = std::make_shared<std::promise<std::string>>();
    Openers openers;  // this round's opener ends before the next round
    client_.Open = openers.wrap([&, page](const core::Context&, const std::string& url) -> core::Status {
      page->set_value(browser_.open(url + "callback" + row.query).body);
      browser_.open(url + "continue");  // the real redirect comes too late
      return {};
    });
    // The later visit to continue must not turn the failure into a success; the outcome is settled
    // by the first callback.
    EXPECT_THAT(client_.Login(bg, cfg_, {}), HasMessage(row.message));
    EXPECT_THAT(page->get_future().get(), HasSubstr(row.page));
  }
}

TEST_F(LoginTest, PagesWhileDiscoveryIsPending) {
  // Discovery answers only once the browser has looked around.
  auto go = std::make_shared<std::promise<void>>();
  // Shared, so the handler can copy it and wait on it again if discovery is requested more than
  // once. The 10 s bound in the handler keeps a failed opener from blocking the provider for good.
  std::shared_future<void> released = go->get_future().share();
  idp_.srv.on("GET", "/.well-known/openid-configuration", [released](const auto&, auto& res) {
    released.wait_for(10s);
    res.status = 500;
    res.set_content("down for maintenance", "text/plain");
  });
  tevako::testing::BrowsedPage favicon, root, cont, sw;
  open([&](const core::Context&, const std::string& url) -> core::Status {
    favicon = browser_.open(url + "favicon.ico");
    root = browser_.open(url, 0);
    cont = browser_.open(url + "continue", 0);
    sw = browser_.open(url + "switch", 0);
    // Only now can discovery answer and Login fail, so the four pages are already filled in when
    // the checks below read them.
    go->set_value();
    return {};
  });
  // The provider's plain-text body ends up as the tail of the message, behind one prefix from
  // Login and one from Discover.
  EXPECT_THAT(client_.Login(bg, cfg_, {}), HasMessage("连接登录服务失败: Identity 发现失败: down for maintenance"));
  EXPECT_EQ(favicon.status, 404);
  EXPECT_EQ(favicon.body, "404 page not found\n");
  for (const auto* page : {&root, &cont, &sw}) {
    EXPECT_EQ(page->status, 200);
    EXPECT_THAT(page->body, HasSubstr("正在连接登录服务…"));
  }
}

TEST_F(LoginTest, InsecureEndpointsAreRefused) {
  idp_.discovery = R"({"authorization_endpoint":")" + idp_.srv.url("/authorize") +
                   R"(","token_endpoint":"http://idp.example/token"})";
  EXPECT_THAT(client_.Discover(bg, cfg_.Issuer), HasMessage(HasSubstr("必须是 https: http://idp.example/token")));
  idp_.discovery = R"({"authorization_endpoint":"http://127.0.0.1:1/a","token_endpoint":")" + idp_.srv.url("/t") +
                   R"(","userinfo_endpoint":"http://idp.example/me"})";
  EXPECT_THAT(client_.Discover(bg, cfg_.Issuer), HasMessage(HasSubstr("必须是 https: http://idp.example/me")));
}

TEST_F(LoginTest, TimesOutAndClosesThePort) {
  std::promise<std::string> opened;
  open([&](const core::Context&, const std::string& url) -> core::Status {
    opened.set_value(url);
    return {};
  });
  // The opener never visits the page, so no callback arrives and only this shortened wait can end
  // the sign-in.
  client_.LoginWait = 300ms;
  EXPECT_THAT(client_.Login(bg, cfg_, {}), HasMessage("登录超时，请重试"));
  std::string url = opened.get_future().get();
  auto addr = url.substr(7, url.size() - 8);
  // A refused connection shows that the local server is gone once Login has returned, not merely
  // that the wait ended.
  EXPECT_FALSE(httpx::defaultDialHooks().dial(bg.withTimeout(1s), "tcp", addr).ok());
}

TEST_F(LoginTest, CancellingEndsTheWaitAndClosesThePort) {
  core::Context ctx = bg.withCancel();
  std::promise<std::string> opened;
  open([&](const core::Context&, const std::string& url) -> core::Status {
    opened.set_value(url);
    // Cancelling from inside the opener means the local server is already up, so this covers the
    // wait itself rather than the check made at the start.
    ctx.cancel();
    return {};
  });
  EXPECT_THAT(client_.Login(ctx, cfg_, {}), HasMessage("登录已取消，请重试"));
  std::string url = opened.get_future().get();
  auto addr = url.substr(7, url.size() - 8);
  EXPECT_FALSE(httpx::defaultDialHooks().dial(bg.withTimeout(1s), "tcp", addr).ok());
}

TEST_F(LoginTest, ASignInGivenUpBeforeItStartsOpensNoBrowser) {
  core::Context ctx = bg.withCancel();
  ctx.cancel();
  std::atomic<int> opened{0};
  open([&](const core::Context&, const std::string&) -> core::Status {
    ++opened;
    return {};
  });
  EXPECT_THAT(client_.Login(ctx, cfg_, {}), HasMessage("登录已取消，请重试"));
  // Lets an opener that is already running finish before the count is read.
  openers_.wait();
  EXPECT_EQ(opened, 0);
}

TEST_F(LoginTest, ABrowserThatCannotOpen) {
  // The failure arises on the opener's thread but must still end Login, with the opener's own text
  // kept after the prefix.
  open([](const core::Context&, const std::string&) -> core::Status { return core::Error("no display"); });
  EXPECT_THAT(client_.Login(bg, cfg_, {}), HasMessage("打不开系统浏览器: no display"));
}

TEST_F(LoginTest, AFailingUserinfoStillSignsIn) {
  idp_.userinfoStatus = 500;
  auto tok = client_.Login(bg, cfg_, {});
  ASSERT_THAT(tok, IsOk());
  // The name comes from the access token's claims, so it survives; FakeIdp gives a picture only
  // through userinfo, so that stays empty.
  EXPECT_EQ(tok->Profile.Name, "From Access");
  EXPECT_EQ(tok->Profile.Picture, "");
}

}  // namespace
}  // namespace tevako::identity
