// Direct sign-in to a site and the upkeep of the site login, against a fake
// CMS on loopback TLS. The CMS is reached through a WebSocket peer that
// forwards its HTTP calls, so the same origin also shows whether the admin
// live link was started or stopped.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/reception_desk.h"
#include "app/signin.h"
#include "core/json.h"
#include "deskshell/bindings.h"
#include "fake_cms.h"
#include "fake_shell.h"
#include "quibsites/sites.h"
#include "session/state.h"
#include "support/fake_browser.h"
#include "support/matchers.h"
#include "support/run_dir.h"
#include "support/test_ca.h"
#include "support/ws_peer.h"

namespace tevako::app {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// A shell whose system browser is a real one on loopback: each opened URL
// is loaded (redirects followed) on a thread of its own, unless the test
// asked the next ones to be left hanging.
class SiteBrowserShell : public testing::FakeShell {
 public:
  // The load threads use browser_, so they must end before the members are destroyed.
  ~SiteBrowserShell() override {
    for (auto& t : loads_) t.join();
  }
  // Loading on another thread lets the caller return from here and wait for the browser to come
  // back. A held URL is still recorded but not loaded: after holdNext(1) the first URL hangs and
  // the second loads.
  core::Status openURL(std::string_view url) override {
    (void)FakeShell::openURL(url);
    bool load = true;
    {
      std::lock_guard lock(mu_);
      opened_.emplace_back(url);
      if (hold_ > 0) {
        --hold_;
        load = false;
      }
      // The URL is copied into the thread because the string behind the view may be gone once this
      // call returns.
      if (load) loads_.emplace_back([this, u = std::string(url)] { browser_.open(u); });
    }
    cv_.notify_all();
    return {};
  }
  // Replaces the number still to be held; it does not add to it.
  void holdNext(int n) {
    std::lock_guard lock(mu_);
    hold_ = n;
  }
  // Counts every URL opened since this shell was made, held ones included, so a later wait in the
  // same test needs a higher number. Returns false after 20 seconds.
  bool waitOpened(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return opened_.size() >= n; });
  }
  // Returns a copy, so the caller can read it without the lock while other URLs are being opened.
  std::vector<std::string> opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }

 private:
  tevako::testing::FakeBrowser browser_;
  std::mutex mu_;
  std::condition_variable cv_;
  int hold_ = 0;                     // guarded by mu_
  std::vector<std::string> opened_;  // guarded by mu_
  std::vector<std::thread> loads_;   // guarded by mu_
};

// Runs an App against cms through peer, with shell recording events and opened URLs. A test picks
// one of the start helpers, acts on the App, then compares the stored state with what the site and
// the page received.
class SiteSignInTest : public tevako::testing::RunDirTest {
 protected:
  void SetUp() override {
    cms.addUser("tok-1", "王五", {"page.edit", "site.view"});
    // Both accounts lead to the same token, so an e-mail address and a phone number can be tried
    // for one user.
    cms.addAccount("wang@site.example", "pw 1", "tok-1");
    cms.addAccount("13800000000", "pw", "tok-1");
  }
  // Destroys the App while the shell, the peer and the CMS it talks to still exist.
  void TearDown() override { app.reset(); }

  // An App started on `st` (saved for real in the run folder).
  void start(session::State st) {
    Seams s;
    s.loadSession = [st]() -> core::Result<session::State> { return st; };
    app = std::make_unique<App>(s);
    ReceptionSeams rs;
    // The WebSocket link is given the test CA here; SSL_CERT_FILE in roots_ names the same file
    // for the rest of the process.
    rs.ws.caFile = tevako::testing::testCa().caCertPath.string();
    // The link's back-off ends the loop at once: a test that sees a
    // connection open needs no second one.
    rs.wait = [](const core::Context&, std::chrono::milliseconds) { return false; };
    // Must come before startup(), which can already start the link when a login was saved.
    app->setReceptionSeams(rs);
    app->startup(shell);
  }
  // Started with nothing stored, then `st` put in place: no start-up check
  // of a saved login runs beside the test.
  void open(session::State st) {
    start(session::EmptyState());
    // Since the state arrives after the start-up, tests using this helper ask for a check or for
    // the link themselves, for example with kickAdminWS().
    app->installState(std::move(st));
  }
  // On the site with no login yet.
  void startOnSite() {
    session::State st = session::EmptyState();
    st.Origin = site();
    open(st);
  }
  // Signed in to the site as 王五 with `token`.
  void startSignedIn(const std::string& token = "tok-1") {
    session::State st = session::EmptyState();
    st.Origin = site();
    st.Token = token;
    st.Username = "王五";
    // The current login is also put among the remembered ones, so that signing out can be seen to
    // remove both.
    st.Accounts = {{site(), token, "王五", {}}};
    open(st);
  }
  // This is the address of the peer, not of cms. HTTP calls sent to it still end up in
  // cms.calls(), and the live link shows in peer.state().
  std::string site() const { return peer.origin(); }

  std::vector<std::string> callsTo(const std::string& call) {
    std::vector<std::string> out;
    for (const auto& c : cms.calls()) {
      if (c == call) out.push_back(c);
    }
    return out;
  }
  // Gives the payloads in the order they were emitted. An empty result means that no event of that
  // name was sent.
  std::vector<std::string> events(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : shell->events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  // Goes through the bindings as the page does, so the result is JSON text. Methods without
  // parameters use the default empty array.
  core::Result<std::string> call(const std::string& method, core::json::Json args = core::json::Json::array()) {
    deskshell::Bindings b;
    app->bindMethods(b);
    return b.call(method, args);
  }

  // Declared ahead of the servers and the App, so the variable is set before any of them is built
  // and restored after they are gone.
  tevako::testing::ScopedEnv roots_{"SSL_CERT_FILE", tevako::testing::testCa().caCertPath.c_str()};
  testing::FakeCms cms{testing::FakeCms::Scheme::kHttps};
  // Needs the origin of cms, so cms has to be declared before it.
  tevako::testing::WsPeer peer{cms.origin()};
  std::shared_ptr<SiteBrowserShell> shell = std::make_shared<SiteBrowserShell>();
  std::unique_ptr<App> app;  // last: goes first
};

// ---- the typed domain ----

TEST_F(SiteSignInTest, ADomainThatCannotBeUsedClearsTheSiteWithItsHint) {
  // A server of its own, so that auths() further down holds nothing but the probe's headers.
  testing::FakeCms notSite(testing::FakeCms::Scheme::kHttps);
  notSite.notASite();
  startSignedIn();
  struct Row {
    std::string name, domain, hint;
  } rows[] = {
      {"blank", "   ", "没有域名，请先在运营中心完成站点部署"},
      {"other scheme", "ftp://site.example", "没有域名，请先在运营中心完成站点部署"},
      {"not a managed site", notSite.origin(), "这个域名不是生成式官网，请确认站点已在运营中心部署完成"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row clears the site, so the login is put back first; otherwise the later rows would
    // find the state already empty.
    ASSERT_THAT(app->update([&](session::State st) -> core::Result<session::State> {
      st.Origin = site();
      st.Token = "tok-1";
      return st;
    }),
                IsOk());
    core::Result<DomainResult> r = app->SubmitDomain(row.domain);
    // A domain that can't be used is no error: the call succeeds and the reason travels in
    // installHint.
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->installHint, row.hint);
    session::State st = app->snapshot();
    EXPECT_EQ(st.Origin, "");
    EXPECT_EQ(st.Token, "");
  }
  // The probe carried no token.
  EXPECT_THAT(notSite.auths(), Each(""));
  // The page gets the View's keys at the top level beside the hint.
  core::Result<std::string> json = call("SubmitDomain", core::json::Json::array({""}));
  ASSERT_THAT(json, IsOk());
  EXPECT_THAT(*json, HasSubstr(R"("origin":"",)"));
  EXPECT_THAT(*json, HasSubstr(R"("installHint":"没有域名，请先在运营中心完成站点部署","message":""})"));
}

TEST_F(SiteSignInTest, TheSameOriginKeepsAnAcceptedLoginAndAnotherOriginNeverSeesTheToken) {
  startSignedIn();
  // The same site: the login is checked there and refreshed from the reply.
  core::Result<DomainResult> same = app->SubmitDomain(site());
  ASSERT_THAT(same, IsOk());
  EXPECT_EQ(same->installHint, "");
  EXPECT_TRUE(same->view.loggedIn);
  // startSignedIn() stores no permissions, so these can only have come from the site's reply.
  EXPECT_THAT(app->snapshot().Perms, ElementsAre("page.edit", "site.view"));
  EXPECT_THAT(cms.auths(), Contains("Bearer tok-1"));

  // Another site (the same host on another port): the token is dropped
  // unsent, and the old site is not asked either.
  testing::FakeCms other(testing::FakeCms::Scheme::kHttps);
  // Taken after the first check, so that the comparison below covers the move alone.
  size_t before = cms.calls().size();
  core::Result<DomainResult> moved = app->SubmitDomain(other.origin());
  ASSERT_THAT(moved, IsOk());
  // Exactly one call: the new origin is probed, but no login is checked there.
  EXPECT_THAT(other.calls(), ElementsAre("GET /api/site/portal"));
  EXPECT_THAT(other.auths(), Each(""));
  EXPECT_EQ(cms.calls().size(), before);
  session::State st = app->snapshot();
  EXPECT_EQ(st.Origin, other.origin());
  EXPECT_EQ(st.Token, "");
  EXPECT_TRUE(moved->view.needLogin);
}

TEST_F(SiteSignInTest, ARefusedLoginIsDroppedButAnotherFailureStoresNothing) {
  startSignedIn("tok-old");  // unknown to the site: 401
  // The refused login does not make the call fail. The site stays chosen and just the token goes,
  // which brings up the login form.
  ASSERT_THAT(app->SubmitDomain(site()), IsOk());
  EXPECT_EQ(app->snapshot().Token, "");
  EXPECT_EQ(app->snapshot().Origin, site());

  // A good token, and the check fails for another reason.
  ASSERT_THAT(app->update([](session::State st) -> core::Result<session::State> {
    st.Token = "tok-1";
    return st;
  }),
              IsOk());
  // Fails one call only. A 500 says nothing about the token, so it must not cost the user the
  // login.
  cms.failNext("GET /api/auth/me", 500, 1, R"({"error":"数据库忙"})");
  ::testing::internal::CaptureStderr();
  EXPECT_THAT(app->SubmitDomain(site()), HasMessage("数据库忙"));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("步骤=核对登录"));
  EXPECT_EQ(app->snapshot().Token, "tok-1");
}

// ---- the login form's pieces ----

TEST_F(SiteSignInTest, LogoCaptchaAndSSOSettingsComeWithoutTokenAndNeedAnOrigin) {
  start(session::EmptyState());
  // Without an origin the logo is an empty string and not an error, unlike the captcha and the SSO
  // settings.
  EXPECT_THAT(call("SiteLogo"), ::testing::Optional(std::string(R"("")")));
  EXPECT_THAT(call("LoadCaptcha"), HasMessage("请先填写站点域名"));
  EXPECT_THAT(call("SiteSSOStatus"), HasMessage("请先填写站点域名"));
  EXPECT_THAT(cms.calls(), IsEmpty());

  ASSERT_THAT(app->update([&](session::State st) -> core::Result<session::State> {
    st.Origin = site();
    // The state holds a token here so that the check for empty Authorization headers at the end
    // means something.
    st.Token = "tok-1";
    return st;
  }),
              IsOk());
  EXPECT_THAT(app->SiteLogo(), ::testing::Optional(std::string("")));  // the site has none (404)
  cms.setLogo("<svg/>", "image/svg+xml");
  // The data URL joins the content type and the base64 form of the bytes: "<svg/>" becomes
  // "PHN2Zy8+".
  EXPECT_THAT(app->SiteLogo(), ::testing::Optional(std::string("data:image/svg+xml;base64,PHN2Zy8+")));
  EXPECT_THAT(call("LoadCaptcha"),
              ::testing::Optional(std::string(
                  R"({"captcha_id":"cap-1","master_image_base64":"TUFTVEVS","tile_image_base64":"VElMRQ==",)"
                  R"("thumb_x":3,"thumb_y":4,"thumb_width":50,"thumb_height":60})")));
  EXPECT_THAT(call("SiteSSOStatus"),
              ::testing::Optional(std::string(
                  R"({"enabled":true,"issuer":"https://idp.example","local_login_enabled":false,)"
                  R"("profile_managed_by_idp":true,"super_admin_local_login_enabled":true})")));
  EXPECT_THAT(cms.auths(), Each(""));
}

// ---- password sign-in ----

TEST_F(SiteSignInTest, PasswordSignInStoresTheLoginRemembersTheSiteAndStartsTheLink) {
  startOnSite();
  // Outer spaces are trimmed from both fields and the address is lower-cased, while the space
  // inside "pw 1" stays. 12 and 34 are the captcha position.
  core::Result<std::string> json =
      call("PasswordLogin", core::json::Json::array({" Wang@Site.example ", " pw 1 ", "cap-1", 12, 34}));
  ASSERT_THAT(json, IsOk());
  EXPECT_THAT(*json, HasSubstr(R"("username":"王五")"));
  // The whole body is compared, so an extra key would fail the test. An address goes under
  // "email"; the phone number further down goes under "phone".
  EXPECT_THAT(cms.lastBody("POST /api/auth/login"),
              ::testing::Eq(nlohmann::json::parse(
                  R"({"password":"pw 1","captcha":{"captcha_id":"cap-1","captcha_x":12,"captcha_y":34},)"
                  R"("email":"wang@site.example"})")));

  session::State st = app->snapshot();
  EXPECT_EQ(st.Origin, site());
  EXPECT_EQ(st.Token, "tok-1");
  EXPECT_THAT(st.Perms, ElementsAre("page.edit", "site.view"));
  // The host is kept without its port, and the id is "ops:" plus that host, as no service list
  // names this site.
  EXPECT_EQ(st.LastSiteDomain, "127.0.0.1");
  EXPECT_EQ(st.LastSiteUUID, "ops:127.0.0.1");
  ASSERT_EQ(st.Accounts.size(), 1u);
  EXPECT_EQ(st.Accounts[0].Token, "tok-1");
  // The site is also written to the local records, under the same id as LastSiteUUID and with the
  // name of the user who signed in.
  auto rec = quibsites::Get("ops:127.0.0.1");
  ASSERT_THAT(rec, IsOk());
  EXPECT_TRUE(rec->found);
  EXPECT_EQ(rec->record.DisplayName, "王五");
  EXPECT_TRUE(rec->record.OpsOnly);

  // The window comes forward and the page hears of it.
  EXPECT_THAT(shell->calls(), ::testing::IsSupersetOf({"unminimise", "show"}));
  EXPECT_THAT(events("auth-back"), ::testing::SizeIs(1));
  EXPECT_THAT(events("toast"), ElementsAre(R"({"key":"siteLoginOk","who":"王五"})"));
  // The admin link runs on the new login.
  ASSERT_TRUE(peer.waitFor("connections=1&open=1"));
  // The link carries the token in its URL, so the recorded address shows which login it runs on.
  EXPECT_EQ(peer.state().connections.at(0).url, "/api/ws/admin?token=tok-1");

  // The same user again, with a newer token: still one remembered login.
  cms.addUser("tok-2", "王五");
  cms.addAccount("13800000000", "new", "tok-2");
  ASSERT_THAT(app->PasswordLogin("13800000000", "new", "cap-1", 0, 0), IsOk());
  // The default makes a missing "phone" key a failed comparison instead of an exception.
  EXPECT_EQ(cms.lastBody("POST /api/auth/login").value("phone", ""), "13800000000");
  st = app->snapshot();
  ASSERT_EQ(st.Accounts.size(), 1u);
  EXPECT_EQ(st.Accounts[0].Token, "tok-2");
}

TEST_F(SiteSignInTest, PasswordRefusalsAreWordedOnlyForTheExactServerTexts) {
  start(session::EmptyState());
  EXPECT_THAT(app->PasswordLogin("a", "b", "cap-1", 0, 0), HasMessage("请先填写站点域名"));
  ASSERT_THAT(app->update([&](session::State st) -> core::Result<session::State> {
    st.Origin = site();
    return st;
  }),
              IsOk());
  EXPECT_THAT(app->PasswordLogin("  ", "pw", "cap-1", 0, 0), HasMessage("请填写账号（手机号或邮箱）和密码"));
  EXPECT_THAT(app->PasswordLogin("13800000000", " \t ", "cap-1", 0, 0), HasMessage("请填写账号（手机号或邮箱）和密码"));
  // The missing origin and the blank fields are all found before anything is sent.
  EXPECT_THAT(cms.calls(), IsEmpty());

  // The first three texts match exactly and are reworded. The others differ by a trailing space, a
  // small letter or a full stop, and reach the user unchanged.
  struct Row {
    int status;
    std::string body, want;
  } rows[] = {
      {401, "Invalid credentials", "账号或密码不对"},
      {400, "Invalid or expired captcha", "验证码不对，请再拖一次"},
      {403, "Local login is disabled", "站点已关闭本地登录"},
      {401, "Invalid credentials ", "Invalid credentials "},
      {401, "invalid credentials", "invalid credentials"},
      {500, "Local login is disabled.", "Local login is disabled."},
  };
  ::testing::internal::CaptureStderr();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    // Applies to one call, so every row sets its own failure.
    cms.failNext("POST /api/auth/login", row.status, 1, nlohmann::json({{"error", row.body}}).dump());
    EXPECT_THAT(app->PasswordLogin("13800000000", "pw", "cap-1", 0, 0), HasMessage(row.want));
  }
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("步骤=登录"));
  EXPECT_EQ(app->snapshot().Token, "");
  EXPECT_THAT(events("toast"), IsEmpty());
}

TEST_F(SiteSignInTest, ATokenTheSiteRefusesIsNotStored) {
  startOnSite();
  // This token belongs to no user: the password is accepted, and the refusal comes only when the
  // token is checked.
  cms.addAccount("13900000000", "pw", "tok-unknown");  // /auth/me answers 401
  cms.addUser("tok-cust", "顾客", {}, "customer");     // /auth/me: a customer may not enter
  cms.addAccount("13700000000", "pw", "tok-cust");
  ::testing::internal::CaptureStderr();
  EXPECT_THAT(app->PasswordLogin("13900000000", "pw", "cap-1", 0, 0), HasMessage("登录已失效"));
  // A customer's token is known to the site, yet it ends in the same message as an unknown one.
  EXPECT_THAT(app->PasswordLogin("13700000000", "pw", "cap-1", 0, 0), HasMessage("登录已失效"));
  ::testing::internal::GetCapturedStderr();
  // A token of nothing but spaces counts as no login at all.
  EXPECT_THAT(app->acceptToken(site(), "  "), HasMessage("还没有可用的登录"));
  session::State st = app->snapshot();
  EXPECT_EQ(st.Token, "");
  EXPECT_EQ(st.Origin, site());
  EXPECT_THAT(st.Accounts, IsEmpty());
  EXPECT_THAT(events("toast"), IsEmpty());
}

TEST_F(SiteSignInTest, ATokenStaysWithTheOriginItWasCheckedAt) {
  // Another site was chosen while the sign-in ran: the token is neither
  // sent there nor stored for it.
  testing::FakeCms other(testing::FakeCms::Scheme::kHttps);
  session::State st = session::EmptyState();
  st.Origin = other.origin();
  open(st);
  // The origin is passed along with the token, so the check goes to that site whatever the state
  // currently names.
  ASSERT_THAT(app->acceptToken(site(), "tok-1"), IsOk());
  EXPECT_THAT(other.calls(), IsEmpty());
  session::State now = app->snapshot();
  // Origin and token change together: the site chosen meanwhile gives way to the one that accepted
  // the token.
  EXPECT_EQ(now.Origin, site());
  EXPECT_EQ(now.Token, "tok-1");
}

// ---- site SSO ----

TEST_F(SiteSignInTest, SSOSignInThroughTheBrowser) {
  start(session::EmptyState());
  EXPECT_THAT(app->BeginSiteSSOLogin(), HasMessage("请先填写站点域名"));
  ASSERT_THAT(app->update([&](session::State st) -> core::Result<session::State> {
    st.Origin = site();
    return st;
  }),
              IsOk());
  cms.addUser("sso-tok", "李四", {"chat"});
  cms.setSSOToken("sso-tok");
  // Returns once the sign-in is over. The shell loads the URL on its own thread, which is what
  // lets the browser come back while this call waits.
  core::Result<std::string> json = call("BeginSiteSSOLogin");
  ASSERT_THAT(json, IsOk());
  EXPECT_THAT(*json, HasSubstr(R"("username":"李四")"));
  ASSERT_THAT(shell->opened(), ::testing::SizeIs(1));
  EXPECT_THAT(shell->opened()[0], ::testing::StartsWith(site() + "/api/sso/authorize?intent=login&return_path="
                                                                  "http%3A%2F%2F127.0.0.1%3A"));
  EXPECT_EQ(app->snapshot().Token, "sso-tok");
  EXPECT_THAT(events("toast"), ElementsAre(R"({"key":"siteLoginOk","who":"李四"})"));
}

TEST_F(SiteSignInTest, ANewSSOAttemptCancelsTheRunningOne) {
  startOnSite();
  cms.setSSOToken("tok-1");
  shell->holdNext(1);  // the first attempt's browser never comes back
  // A Result needs a value from the start, and this one can't be mistaken for the expected
  // message.
  core::Result<View> first = errString("not run");
  std::thread t([&] { first = app->BeginSiteSSOLogin(); });
  // The first attempt must have opened its URL before the second begins, or the second could be
  // the one left hanging.
  ASSERT_TRUE(shell->waitOpened(1));
  core::Result<View> second = app->BeginSiteSSOLogin();
  // After the join the value written by the thread can be read without a lock.
  t.join();
  EXPECT_THAT(first, HasMessage("登录已取消，请重试"));
  ASSERT_THAT(second, IsOk());
  EXPECT_TRUE(second->loggedIn);

  // Signing out of the identity provider ends a running attempt too.
  shell->holdNext(1);
  std::thread u([&] { first = app->BeginSiteSSOLogin(); });
  // Three, because the two attempts above have each opened a URL already.
  ASSERT_TRUE(shell->waitOpened(3));
  ASSERT_THAT(app->LogoutIdentity(), IsOk());
  u.join();
  EXPECT_THAT(first, HasMessage("登录已取消，请重试"));
}

// ---- signing out ----

TEST_F(SiteSignInTest, LogoutKeepsTheOriginAndStopsTheLink) {
  startSignedIn();
  app->kickAdminWS();
  // Wait for the open link first, or "open=0" at the end would also hold if it had never started.
  ASSERT_TRUE(peer.waitFor("open=1"));
  core::Result<View> v = app->Logout();
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(v->origin, site());
  EXPECT_TRUE(v->needLogin);
  EXPECT_FALSE(v->loggedIn);
  // The remembered entry goes too; if it stayed, a later start could adopt its token again.
  EXPECT_THAT(app->snapshot().Accounts, IsEmpty());
  EXPECT_TRUE(peer.waitFor("open=0"));
}

TEST_F(SiteSignInTest, LogoutSiteForgetsEveryLoginOfTheBareHost) {
  session::State st = session::EmptyState();
  st.Origin = "https://site.example";
  st.Token = "t1";
  st.Username = "a";
  // The first two entries share the bare host although scheme, case, port and path differ; the
  // third is another host and must stay.
  st.Accounts = {{"https://site.example", "t1", "a", {}},
                 {"http://SITE.example:8080/x", "t2", "b", {}},
                 {"https://other.example", "t3", "c", {}}};
  open(st);
  EXPECT_THAT(app->LogoutSite(" "), HasMessage("缺少站点域名"));
  // Scheme, case, path and query are all ignored, which leaves "site.example" to compare with.
  core::Result<View> v = app->LogoutSite("HTTPS://Site.Example/path?q=1");
  ASSERT_THAT(v, IsOk());
  session::State after = app->snapshot();
  ASSERT_EQ(after.Accounts.size(), 1u);
  EXPECT_EQ(after.Accounts[0].Origin, "https://other.example");
  EXPECT_EQ(after.Origin, "https://site.example");
  // The current login is on the same host, so it is signed out as well, while its origin stays
  // chosen.
  EXPECT_EQ(after.Token, "");
  EXPECT_TRUE(v->needLogin);
}

// ---- login upkeep and site entry ----

TEST_F(SiteSignInTest, TheStartUpChecksASavedLoginBehindThePage) {
  session::State st = session::EmptyState();
  st.Origin = site();
  st.Token = "tok-1";
  st.Username = "旧名字";
  // Uses start() and not open(), because the check of a saved login belongs to the start-up.
  start(st);
  // The check runs on another thread, so the state may be read only after this event.
  ASSERT_TRUE(shell->waitFor("auth-back"));
  ASSERT_TRUE(peer.waitFor("open=1"));
  session::State now = app->snapshot();
  EXPECT_EQ(now.Username, "王五");
  EXPECT_THAT(now.Perms, ElementsAre("page.edit", "site.view"));
  ASSERT_EQ(now.Accounts.size(), 1u);  // remembered under the name the site gave
  EXPECT_EQ(now.Accounts[0].Username, "王五");
}

TEST_F(SiteSignInTest, ASavedLoginTheSiteRefusesIsDroppedAnUnreachableSiteKeepsIt) {
  startOnSite();
  ASSERT_THAT(app->update([&](session::State s) -> core::Result<session::State> {
    s.Token = "tok-1";
    s.Username = "王五";
    // Remember() puts the login among the accounts, so that the refusal below has an entry to
    // remove.
    return s.Remember();
  }),
              IsOk());
  // A 502 is no verdict on the token: the login stays and the page is not told anything.
  cms.failNext("GET /api/auth/me", 502, 1, R"({"error":"网关错误"})");
  ::testing::internal::CaptureStderr();
  app->refreshSavedLogin();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("步骤=核对登录 原因=网关错误"));
  EXPECT_EQ(app->snapshot().Token, "tok-1");
  EXPECT_THAT(events("auth-back"), IsEmpty());

  cms.failNext("GET /api/auth/me", 401, 1, R"({"error":"expired"})");
  ::testing::internal::CaptureStderr();
  app->refreshSavedLogin();
  ::testing::internal::GetCapturedStderr();
  session::State after = app->snapshot();
  EXPECT_EQ(after.Token, "");
  EXPECT_EQ(after.Origin, site());
  EXPECT_THAT(after.Accounts, IsEmpty());
  // The page hears of a dropped login through the same event that reports an accepted one.
  EXPECT_THAT(events("auth-back"), ::testing::SizeIs(1));
}

TEST_F(SiteSignInTest, ARememberedTokenForAnotherSchemeOrPortIsNotAdopted) {
  testing::FakeCms other(testing::FakeCms::Scheme::kHttps);
  other.addUser("t-port", "王五");
  session::State st = session::EmptyState();
  st.Origin = site();
  std::string port = site().substr(site().rfind(':'));
  // Each entry misses by one part: the first has the right host and port under http, the second
  // has https on another port. The user name is the same, so it can't be what decides.
  st.Accounts = {{"http://127.0.0.1" + port, "t-http", "王五", {}}, {other.origin(), "t-port", "王五", {}}};
  start(st);
  EXPECT_EQ(app->snapshot().Token, "");
  EXPECT_TRUE(app->view().needLogin);
  EXPECT_THAT(app->client(), tevako::testing::ErrorIs(errNotLoggedIn));
  EXPECT_THAT(events("auth-back"), IsEmpty());
  // Neither server was called, so no token was tried out to see whether it fits.
  EXPECT_THAT(cms.calls(), IsEmpty());
  EXPECT_THAT(other.calls(), IsEmpty());

  // The same origin's token is taken, and the start-up checks it.
  st.Accounts.push_back({site(), "tok-1", "王五", {}});
  app.reset();
  // A new shell starts with no events, so the count of two below covers this start alone.
  shell = std::make_shared<SiteBrowserShell>();
  start(st);
  EXPECT_EQ(app->snapshot().Token, "tok-1");
  EXPECT_EQ(app->snapshot().Origin, site());
  ASSERT_TRUE(shell->waitFor("auth-back", 2));  // adopted, then confirmed
  EXPECT_THAT(cms.auths(), Each("Bearer tok-1"));
}

TEST_F(SiteSignInTest, AddingALoginClearsTheSiteAndASwitchReturnsToARememberedOne) {
  session::State st = session::EmptyState();
  st.Origin = site();
  st.Token = "tok-1";
  st.Username = "王五";
  // The second entry has no token. The list afterwards holds two logins, so this site has index 1
  // there and not 2.
  st.Accounts = {{"https://a.example", "ta", "甲", {}}, {"https://b.example", "", "乙", {}}, {site(), "tok-1", "王五", {"x"}}};
  open(st);
  app->kickAdminWS();
  ASSERT_TRUE(peer.waitFor("open=1"));
  core::Result<View> v = app->BeginAddLogin();
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(v->origin, "");
  EXPECT_FALSE(v->loggedIn);
  // With no site chosen there is nothing to sign in to, so both flags are false and the page asks
  // for a domain first.
  EXPECT_FALSE(v->needLogin);
  EXPECT_THAT(v->accounts, ::testing::SizeIs(2));
  EXPECT_TRUE(peer.waitFor("open=0"));

  EXPECT_THAT(app->SwitchAccount(2), HasMessage("没有这个登录"));
  v = app->SwitchAccount(1);
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(v->origin, site());
  EXPECT_TRUE(v->loggedIn);
  // The "x" is the permission stored with the remembered entry; the site itself would have
  // answered "page.edit" and "site.view".
  EXPECT_THAT(app->snapshot().Perms, ElementsAre("x"));
  // The count of two shows that the switch opened a new link after the first was closed.
  EXPECT_TRUE(peer.waitFor("connections=2&open=1"));
}

}  // namespace
}  // namespace tevako::app
