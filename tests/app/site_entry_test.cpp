// Entering a site by its address or from the management service's list,
// and a lost login renewed through the cloud site's management session.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "core/json.h"
#include "deskshell/bindings.h"
#include "httpx/status_error.h"
#include "org_fixture.h"
#include "support/fake_server.h"
#include "support/matchers.h"

namespace tevako::app {
namespace {

using ::testing::HasSubstr;
using tevako::testing::FakeServer;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;
using testing::listedSite;
using testing::OrgTest;

// Enters sites against two fakes: site_ plays the site and center_, from the base fixture, plays
// the management service. The tests change the stored session, call the App, then read the outcome
// from snapshot().
class SiteEntryTest : public OrgTest {
 protected:
  void SetUp() override {
    OrgTest::SetUp();
    // Whatever is posted, the answer is "site-tok", so finding that token in the state proves that
    // a new session was opened.
    site_.on("POST", "/api/quib/session", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"token":"site-tok","display_name":"Ann","site_role":"owner"})", "application/json");
    });
    // Only the token issued above passes, so a leftover "old" or "stale" token can't count as a
    // login here.
    site_.on("GET", "/api/auth/me", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != "Bearer site-tok") {
        res.status = 401;
        res.set_content(R"({"error":"expired"})", "application/json");
        return;
      }
      res.set_content(R"({"name":"ann","edges":{"roles":[{"code":"admin"}]}})", "application/json");
    });
    signIn();
    // One entry for each outcome: s1 can be entered, s2 is not initialised, s3 has a role that may
    // not enter and a host with a capital, and s4 has no domain.
    center_.answer("GET /api/v1/quib/sites", 200,
                   "[" + listedSite("s1", "127.0.0.1", "org-1") + "," +
                       listedSite("s2", "127.0.0.1", "", "owner", false) + "," +
                       listedSite("s3", "Viewer.example", "", "viewer") + "," + listedSite("s4", "", "") + "]");
  }
  void accessCodeWorks() {
    center_.answer("POST /api/v1/quib/sites/s1/access-codes", 200,
                   R"({"code":"c-1","session_url":")" + site_.url("/api/quib/session") + R"(","expires_at":"x"})");
  }
  // Signed in to some other site, so each entry visibly replaces the login.
  void signedInElsewhere() {
    setState([](session::State& st) {
      st.Origin = "https://old.example";
      st.Token = "old";
      st.Username = "someone";
    });
  }
  // Takes the page's route: the argument travels as a JSON array and the result comes back as JSON
  // text, where a direct call on app_ returns a View.
  core::Result<std::string> call(const std::string& method, const std::string& arg) {
    deskshell::Bindings b;
    app_->bindMethods(b);
    return b.call(method, core::json::Json::array({arg}));
  }

  FakeServer site_{FakeServer::Scheme::kHttps};
};

TEST_F(SiteEntryTest, ATypedAddressChoosesTheSiteUnderTheIdTheServiceKnowsItBy) {
  signedInElsewhere();
  // The refusal has to come before any change to the state, so the login to the other site
  // survives it.
  EXPECT_THAT(call("ConnectSiteOrigin", "ftp://shop.example"), HasMessage("请填写有效的站点域名"));
  EXPECT_EQ(app_->snapshot().Token, "old");

  // Not listed: the local operations id.
  ASSERT_THAT(call("ConnectSiteOrigin", " Shop.Example/about "), IsOk());
  session::State st = app_->snapshot();
  EXPECT_EQ(st.Origin, "https://Shop.Example");  // the host as typed, the scheme added
  EXPECT_EQ(st.Token, "");
  EXPECT_EQ(st.Username, "");
  // Unlike Origin, the remembered domain is lower-cased: " Shop.Example/about " gives
  // "shop.example", and the local id is "ops:" followed by that.
  EXPECT_EQ(st.LastSiteDomain, "shop.example");
  EXPECT_EQ(st.LastSiteUUID, "ops:shop.example");
  EXPECT_TRUE(app_->view().needLogin);

  // Listed: the service's id.
  core::Result<View> v = app_->ConnectSiteOrigin("http://viewer.example:8080");
  ASSERT_THAT(v, IsOk());
  // The scheme and port typed stay in the origin but play no part in the lookup: "viewer.example"
  // still finds the listed "Viewer.example", so the id is s3.
  EXPECT_EQ(v->origin, "http://viewer.example:8080");
  EXPECT_EQ(v->lastSiteUUID, "s3");
}

TEST_F(SiteEntryTest, AListedSiteIsEnteredThroughItsSessionOrChosenForADirectSignIn) {
  EXPECT_THAT(call("SelectQuibSite", "nope"), HasMessage("站点不在本机或云端列表中"));
  // s4 is in the list, so its error is about the empty domain and differs from the one for an
  // unknown id.
  EXPECT_THAT(app_->SelectQuibSite("s4"), HasMessage("缺少站点域名"));

  // Not initialised, or a role that may not enter: the login form.
  struct Row {
    std::string uuid, origin;
  } rows[] = {{"s2", "https://127.0.0.1"}, {"s3", "https://viewer.example"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.uuid);
    signedInElsewhere();
    core::Result<View> v = app_->SelectQuibSite(r.uuid);
    ASSERT_THAT(v, IsOk());
    EXPECT_EQ(v->origin, r.origin);
    EXPECT_TRUE(v->needLogin);
    EXPECT_EQ(v->lastSiteUUID, r.uuid);
  }
  // The login form alone would not show that the service was left unasked; the counts do.
  EXPECT_EQ(center_.count("POST /api/v1/quib/sites/s2/access-codes"), 0u);
  EXPECT_EQ(center_.count("POST /api/v1/quib/sites/s3/access-codes"), 0u);

  // A session that cannot be opened leaves the site chosen for a direct
  // sign-in, with the reason.
  signedInElsewhere();
  center_.answer("POST /api/v1/quib/sites/s1/access-codes", 409, "", "未初始化");
  EXPECT_THAT(app_->SelectQuibSite("s1"), HasMessage("站点尚未完成部署初始化，无法建立管理会话"));
  session::State st = app_->snapshot();
  EXPECT_EQ(st.Origin, "https://127.0.0.1");
  EXPECT_EQ(st.Token, "");
  EXPECT_EQ(st.LastSiteUUID, "s1");

  // The session opens: signed in to the site at once.
  accessCodeWorks();
  core::Result<std::string> json = call("SelectQuibSite", "s1");
  ASSERT_THAT(json, IsOk());
  EXPECT_THAT(*json, HasSubstr(R"("loggedIn":true)"));
  st = app_->snapshot();
  EXPECT_EQ(st.Origin, site_.baseUrl());
  EXPECT_EQ(st.Token, "site-tok");
}

TEST_F(SiteEntryTest, ALostLoginOfACloudSiteIsRenewedElseDropped) {
  accessCodeWorks();
  setState([&](session::State& st) {
    st.Origin = site_.baseUrl();
    st.Token = "stale";
    st.Username = "ann";
    st.LastSiteUUID = "s1";
  });
  core::Error refused = httpx::statusError({401, "expired"});
  ::testing::internal::CaptureStderr();
  // Even a successful renewal returns an error, because the refused call is not repeated: its text
  // asks the user to try again.
  std::optional<core::Error> verdict = app_->loginGone(refused);
  ASSERT_TRUE(verdict);
  EXPECT_THAT(*verdict, HasMessage("本站会话已过期，请重试当前操作"));
  EXPECT_EQ(app_->snapshot().Token, "site-tok");

  // The session cannot be renewed either: the login goes.
  center_.answer("POST /api/v1/quib/sites/s1/access-codes", 500, "", "数据库忙");
  verdict = app_->loginGone(refused);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(verdict);
  EXPECT_THAT(*verdict, HasMessage("登录已失效"));
  session::State st = app_->snapshot();
  EXPECT_EQ(st.Token, "");
  // The origin outlives the login, so the user can sign in to the same site again.
  EXPECT_EQ(st.Origin, site_.baseUrl());
  EXPECT_TRUE(st.Accounts.empty());
}

}  // namespace
}  // namespace tevako::app
