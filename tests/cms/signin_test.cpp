/*
 * Drives the site client through its sign-in calls: probing a site, reading its logo and captcha,
 * logging in by password or through the browser, and finding out who the token belongs to. Most
 * tests set a canned reply on a fake server, call the client, then compare the result and the last
 * recorded request; setting the reply again moves the same test on to its next case. The browser
 * login needs no site server: its opener callback stands in for the browser and answers the
 * loopback address that the client put in the authorise URL. Errors are compared by message, and
 * by HTTP status where callers depend on it.
 */
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cms/client.h"
#include "cms_test_util.h"
#include "httpx/status_error.h"
#include "httpx/url.h"
#include "support/fake_browser.h"
#include "support/matchers.h"

namespace tevako::cms {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using tevako::testing::FakeServer;
using testing::HasMessage;
using testing::IsOk;
using namespace std::chrono_literals;

const core::Context bg = core::Context::background();

// Sets the answer for one method and path until the next call for the same pair. The lambda copies
// its arguments because it runs after this function has returned.
void reply(FakeServer& srv, const char* method, const char* path, int status, std::string body,
           std::string type = "application/json") {
  srv.on(method, path, [=](const auto&, auto& res) {
    res.status = status;
    res.set_content(body, type);
  });
}

// Gives -1 when the error carries no status at all, which keeps that case apart from a StatusError
// whose status is 0, as Probe returns for a site it does not recognise.
int statusOf(const core::Error& e) {
  const httpx::StatusError* se = httpx::asStatusError(e);
  return se ? se->Status : -1;
}

TEST(Probe, RecognisesAManagedSite) {
  FakeServer srv(FakeServer::Scheme::kHttps);
  reply(srv, "GET", "/api/site/portal", 200, R"({"site_name":"Shop","shell_colors":{"a":"#fff"}})");
  EXPECT_THAT(clientOf(srv, "tok").Probe(bg), IsOk());
  EXPECT_EQ(srv.requests().back().header("Authorization"), "Bearer tok");
  EXPECT_THAT(clientOf(srv, "").Probe(bg), IsOk());
  EXPECT_EQ(srv.requests().back().header("Authorization"), "");

  // A site name alone is not enough: with null colours the reply counts as some other site. The
  // request itself succeeded, so the error holds status 0, while the 404 below keeps its own
  // number.
  reply(srv, "GET", "/api/site/portal", 200, R"({"site_name":"Shop","shell_colors":null})");
  auto notOurs = clientOf(srv).Probe(bg);
  EXPECT_THAT(notOurs, HasMessage("不是生成式官网"));
  EXPECT_EQ(statusOf(notOurs.error()), 0);
  reply(srv, "GET", "/api/site/portal", 404, "not found", "text/plain");
  EXPECT_EQ(statusOf(clientOf(srv).Probe(bg).error()), 404);
}

TEST(FetchLogo, DataURLWithTheServersTypeAndNoToken) {
  FakeServer srv;
  // The length is given so that exactly the four bytes 89 50 4E 47 are sent. Base64 turns them
  // into eight characters, the last two being padding: "iVBORw==".
  reply(srv, "GET", "/api/site/logo", 200, std::string("\x89PNG", 4), "image/svg+xml; charset=utf-8");
  auto logo = clientOf(srv, "tok").FetchLogo(bg);
  ASSERT_THAT(logo, IsOk());
  EXPECT_EQ(*logo, "data:image/svg+xml; charset=utf-8;base64,iVBORw==");
  EXPECT_EQ(srv.requests().back().header("Authorization"), "");
  // A missing logo is a normal answer: the result is ok and holds an empty string.
  reply(srv, "GET", "/api/site/logo", 404, "");
  EXPECT_EQ(*clientOf(srv).FetchLogo(bg), "");
  // 2 << 20 is 2 MiB, so this body is 2,097,153 bytes, one past it. It must fail rather than come
  // back cut short.
  reply(srv, "GET", "/api/site/logo", 200, std::string((2 << 20) + 1, 'x'), "image/png");
  EXPECT_FALSE(clientOf(srv).FetchLogo(bg).ok());
}

TEST(PasswordLogin, EmailOrPhoneAndTheServersWords) {
  FakeServer srv(FakeServer::Scheme::kHttps);
  reply(srv, "POST", "/api/auth/login", 200, R"({"token":"site-token"})");
  CaptchaPoint point{"cap-1", 120, 8};
  // The account is trimmed and, as an email, put in lower case; the password keeps its blanks,
  // since they may belong to it.
  auto tok = clientOf(srv, "").PasswordLogin(bg, "  Ann.Lee@Example.COM ", " pass ", point);
  ASSERT_THAT(tok, IsOk());
  EXPECT_EQ(*tok, "site-token");
  EXPECT_EQ(srv.requests().back().body,
            R"({"password":" pass ","captcha":{"captcha_id":"cap-1","captcha_x":120,"captcha_y":8},"email":"ann.lee@example.com"})");
  // With no @ in it, the account goes out under "phone", and the "email" key is left out
  // altogether rather than sent empty.
  ASSERT_THAT(clientOf(srv, "").PasswordLogin(bg, " 13800000000 ", "p", point), IsOk());
  EXPECT_THAT(srv.requests().back().body, HasSubstr(R"("phone":"13800000000"})"));
  EXPECT_THAT(srv.requests().back().body, ::testing::Not(HasSubstr("email")));

  reply(srv, "POST", "/api/auth/login", 401, R"({"error":"Invalid or expired captcha"})");
  auto refused = clientOf(srv, "").PasswordLogin(bg, "a@b", "p", point);
  EXPECT_THAT(refused, HasMessage("Invalid or expired captcha"));
  EXPECT_EQ(statusOf(refused.error()), 401);
  // A 200 is not proof of a login: without a token in it the call still has to fail.
  reply(srv, "POST", "/api/auth/login", 200, R"({"token":""})");
  EXPECT_THAT(clientOf(srv, "").PasswordLogin(bg, "a@b", "p", point), HasMessage("登录没有返回凭证"));
}

TEST(Captcha, NeedsAnIdAndAnImage) {
  FakeServer srv;
  reply(srv, "GET", "/api/auth/captcha", 200,
        R"({"captcha_id":"c1","master_image_base64":"data:image/png;base64,AA","tile_image_base64":"t","thumb_x":1,"thumb_y":2,"thumb_width":30,"thumb_height":40})");
  auto s = clientOf(srv).FetchCaptcha(bg);
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(toJson(*s),
            R"({"captcha_id":"c1","master_image_base64":"data:image/png;base64,AA","tile_image_base64":"t","thumb_x":1,"thumb_y":2,"thumb_width":30,"thumb_height":40})");
  // The id is present here, so it is the empty master image alone that makes the reply unusable.
  reply(srv, "GET", "/api/auth/captcha", 200, R"({"captcha_id":"c1","master_image_base64":""})");
  EXPECT_THAT(clientOf(srv).FetchCaptcha(bg), HasMessage("没有拿到验证码"));
}

TEST(CurrentUser, OnlyStaffMayEnter) {
  FakeServer srv;
  // The site answers 200, and the client itself turns a user with only the customer role into a
  // 403. LoginRejected must accept that home-made error just like a refusal from the site.
  reply(srv, "GET", "/api/auth/me", 200,
        R"({"name":"Ann","edges":{"roles":[{"code":"customer","edges":{"permissions":[{"code":"order.view"}]}}]}})");
  auto customer = clientOf(srv).CurrentUser(bg);
  EXPECT_THAT(customer, HasMessage("客户账号不能进入"));
  EXPECT_EQ(statusOf(customer.error()), 403);
  EXPECT_TRUE(LoginRejected(customer.error()));

  // One role besides customer is enough to enter. Permissions are then gathered over both roles,
  // the customer one included: the blank code is dropped and "order.view", held twice, appears
  // once.
  reply(srv, "GET", "/api/auth/me", 200,
        R"({"name":"Ann","edges":{"roles":[
             {"code":"customer","edges":{"permissions":[{"code":"order.view"},{"code":""}]}},
             {"code":"editor","edges":{"permissions":[{"code":"page.edit"},{"code":"order.view"}]}}]}})");
  auto staff = clientOf(srv).CurrentUser(bg);
  ASSERT_THAT(staff, IsOk());
  EXPECT_EQ(staff->Name, "Ann");
  EXPECT_THAT(staff->Perms, UnorderedElementsAre("order.view", "page.edit"));

  // A user without roles is treated as a customer, so missing data never opens the door.
  reply(srv, "GET", "/api/auth/me", 200, R"({"name":"Nobody"})");
  EXPECT_THAT(clientOf(srv).CurrentUser(bg), HasMessage("客户账号不能进入"));
}

// A token holding a line break (from an old sign-in, or pasted) adds no
// header of its own to the site's requests: nothing is sent.
TEST(CurrentUser, ATokenWithALineBreakSendsNothing) {
  FakeServer srv;
  srv.on("GET", "/api/auth/me", [](const auto&, auto& res) { res.set_content(R"({"name":"a"})", "application/json"); });
  // Both forms are tried, since a check for CR LF pairs alone would let the bare LF through.
  for (const char* token : {"abc\r\nX-Injected: yes", "abc\nX-Injected: yes"}) {
    SCOPED_TRACE(token);
    EXPECT_THAT(clientOf(srv, token).CurrentUser(bg), HasMessage(HasSubstr("请求头 Authorization 含有控制字符")));
  }
  EXPECT_THAT(srv.requests(), ::testing::IsEmpty());
}

TEST(LoginRejected, OnlyTheSitesOwnRefusal) {
  // A plain 401 is enough whatever its text, but a 403 counts only with the customer-account
  // message; a general "Forbidden" may concern a single action.
  EXPECT_TRUE(LoginRejected(httpx::statusError({401, ""})));
  EXPECT_TRUE(LoginRejected(httpx::statusError({403, "客户账号不能进入"})));
  EXPECT_FALSE(LoginRejected(httpx::statusError({403, "Forbidden"})));
  // Wrapping the same 401 in further context is enough to stop it counting, so code that adds a
  // prefix before asking LoginRejected changes the answer.
  EXPECT_FALSE(LoginRejected(httpx::statusError({401, ""}).wrap("syncing: ")));
  EXPECT_FALSE(LoginRejected(httpx::statusError({500, ""})));
  EXPECT_FALSE(LoginRejected(core::Error("connection refused")));
}

TEST(SSOStatus, ReadAndHandedOn) {
  FakeServer srv;
  reply(srv, "GET", "/api/sso/status", 200, R"({"enabled":true,"local_login_enabled":true})");
  auto s = clientOf(srv).FetchSSOStatus(bg);
  ASSERT_THAT(s, IsOk());
  // False flags are written out, but the issuer key is absent while it is unset; the check below
  // sees it appear once it has a value.
  EXPECT_EQ(toJson(*s),
            R"({"enabled":true,"local_login_enabled":true,"profile_managed_by_idp":false,"super_admin_local_login_enabled":false})");
  s->Issuer = "https://id.example";
  EXPECT_THAT(toJson(*s), HasSubstr(R"("issuer":"https://id.example")"));
}

// Opens the authorise URL the way the site would answer it: straight back
// to the loopback callback with `query`.
Client::OpenURL callbackWith(std::string query, std::string* page, std::string* opened) {
  // `page` and `opened` are captured as pointers and must outlive the login call. The page is
  // fetched before this returns, so the client's loopback listener has to be answering while the
  // client is still inside its opener.
  return [=](const core::Context&, const std::string& url) -> core::Status {
    *opened = url;
    auto u = httpx::parseUrl(url);
    // Parsing the query also undoes the percent-encoding, which leaves a URL that `query` can be
    // appended to directly.
    std::string back = httpx::firstValue(httpx::parseQuery(u->rawQuery), "return_path");
    tevako::testing::FakeBrowser browser;
    *page = browser.open(back + query).body;
    return {};
  };
}

TEST(SiteSSOLogin, CallbackOutcomes) {
  Client c = New("https://site.example", "");
  struct Row {
    const char* name;
    const char* query;
    const char* token;  // or the error
    bool ok;
    const char* page;
  };
  const Row rows[] = {
      {"success", "?outcome=success&token=%20t1%20&reason=ignored", "t1", true, "站点登录成功"},
      {"reason without outcome", "?reason=%20denied%20", "denied", false, "站点登录未完成"},
      {"failure without reason", "?outcome=failure", "登录失败", false, "站点登录未完成"},
      {"blank token", "?outcome=success&token=%20%20", "没有拿到登录凭证", false, "未获取到登录凭证"},
      // The token goes into every later request's header.
      {"token with CR LF", "?outcome=success&token=abc%0D%0AX-Injected:%20yes", "登录凭证无效：含有控制字符", false,
       "站点登录未完成"},
      {"token with a bare LF", "?outcome=success&token=abc%0AX-Injected:%20yes", "登录凭证无效：含有控制字符",
       false, "站点登录未完成"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string page, opened;
    auto r = c.SiteSSOLogin(bg, callbackWith(row.query, &page, &opened));
    if (row.ok) {
      ASSERT_THAT(r, IsOk());
      EXPECT_EQ(*r, row.token);
    } else {
      EXPECT_THAT(r, HasMessage(row.token));
    }
    // The browser page is checked for failures too: the user is looking at that tab, and it must
    // not announce success when the caller gets an error.
    EXPECT_THAT(page, HasSubstr(row.page));
    // MatchesRegex needs the whole URL to match, so an added parameter fails here. Only the port
    // is left open, as it differs from run to run.
    EXPECT_THAT(opened, ::testing::MatchesRegex(
                            R"(https://site\.example/api/sso/authorize\?intent=login&return_path=http%3A%2F%2F127\.0\.0\.1%3A[0-9]+%2Fsite-sso)"));
  }
}

TEST(SiteSSOLogin, TimeOutCancelAndRefusals) {
  Client c = New("https://site.example", "");
  std::string port;
  auto remember = [&](const core::Context&, const std::string& url) -> core::Status {
    auto back = httpx::firstValue(httpx::parseQuery(httpx::parseUrl(url)->rawQuery), "return_path");
    port = back.substr(17, back.find("/site-sso") - 17);
    return {};
  };
  // The opener reports success but nobody ever calls back, so only the timeout can end the wait.
  // The dial that follows must fail, showing that the listener is closed by the time the call
  // returns.
  EXPECT_THAT(c.SiteSSOLogin(bg, remember, 200ms), HasMessage("登录超时，请重试"));
  EXPECT_FALSE(httpx::defaultDialHooks().dial(bg.withTimeout(1s), "tcp", "127.0.0.1:" + port).ok());

  core::Context ctx = bg.withCancel();
  // Cancels while the login is under way, and still notes the port so that the closed listener can
  // be checked afterwards.
  auto cancelling = [&](const core::Context& x, const std::string& url) -> core::Status {
    ctx.cancel();
    return remember(x, url);
  };
  EXPECT_THAT(c.SiteSSOLogin(ctx, cancelling), HasMessage("登录已取消，请重试"));
  EXPECT_FALSE(httpx::defaultDialHooks().dial(bg.withTimeout(1s), "tcp", "127.0.0.1:" + port).ok());

  // Given up before it starts: no browser opens.
  port.clear();
  // `ctx` is still the cancelled one. `remember` would have filled in the port, so an empty one
  // shows the opener was never called.
  EXPECT_THAT(c.SiteSSOLogin(ctx, remember), HasMessage("登录已取消，请重试"));
  EXPECT_EQ(port, "");

  auto broken = [](const core::Context&, const std::string&) -> core::Status { return core::Error("no display"); };
  EXPECT_THAT(c.SiteSSOLogin(bg, broken), HasMessage("打不开系统浏览器: no display"));
  EXPECT_THAT(c.SiteSSOLogin(bg, nullptr), HasMessage("没有打开浏览器的方式"));
  // The opener given here would fail with a different message, so this text shows that the address
  // is checked first.
  EXPECT_THAT(New("  ", "").SiteSSOLogin(bg, broken), HasMessage("请先填写站点域名"));
}

}  // namespace
}  // namespace tevako::cms
