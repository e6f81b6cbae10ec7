// The identity token's upkeep, the management clients with the site list
// cache, the cloud site session and the organisation's chat model, against
// loopback fakes of the identity provider, the management service, a site
// and the organisation's model endpoint.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "org_fixture.h"
#include "support/matchers.h"
#include "support/run_dir.h"
#include "support/test_ca.h"

namespace tevako::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevako::testing::FakeServer;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;
using tevako::testing::ScopedEnv;
using testing::FakeCenter;
using testing::listedSite;
using testing::kNow;
using testing::OrgTest;
using namespace std::chrono_literals;

// ---- the identity token ----

TEST_F(OrgTest, TheTokenIsRefreshedOnlyWithin60SecondsOfItsExpiry) {
  // The clock stands still at kNow, so each expiry is an exact number of seconds away. The limit
  // itself belongs to the refresh: 60 s left refreshes, 61 s does not.
  struct Row {
    const char* name;
    int64_t expires;
    std::string refresh;
    bool refreshed;
  } rows[] = {
      {"61 s left: used as it is", kNow + 61, "rt-0", false},
      {"60 s left: refreshed", kNow + 60, "rt-0", true},
      {"no expiry known: refreshed", 0, "rt-0", true},
      {"expired without a refresh token: handed on", kNow - 10, "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Installs the starting token again, so a refresh in one row does not change what the next one
    // begins with.
    signIn(r.expires, r.refresh);
    // The fake keeps its requests across rows, so the check is on the difference and not on the
    // total.
    size_t before = tokenCalls();
    core::Result<std::string> tok = app_->ensureIdentityToken();
    ASSERT_THAT(tok, IsOk());
    EXPECT_EQ(tokenCalls() - before, r.refreshed ? 1u : 0u);
    // Holds in both directions: the old token comes back exactly when no refresh was due. The last
    // row also passes through here, since an expired token without a refresh token is returned as
    // a success.
    EXPECT_EQ(*tok == "at-0", !r.refreshed);
  }
}

TEST_F(OrgTest, ARefreshWithoutNewRefreshOrIdTokenKeepsTheStoredOnes) {
  {
    // The fake answers on its server's thread, so its replies are changed under its lock.
    std::lock_guard lk(idp_.mu);
    idp_.tokenReply = R"({"access_token":")" + identity::jwt(R"({"sub":"u1","aud":"cms-quib"})") +
                      R"(","expires_in":600,"token_type":"Bearer"})";
    idp_.userinfo = R"({"sub":"u1","email":"ann@example.com"})";
  }
  // 30 s left is inside the 60 s window, so the next call has to refresh.
  signIn(kNow + 30);
  core::Result<std::string> tok = app_->ensureIdentityToken();
  ASSERT_THAT(tok, IsOk());
  session::State st = app_->snapshot();
  EXPECT_EQ(st.IdentityAccess, *tok);
  EXPECT_NE(*tok, "at-0");
  EXPECT_EQ(st.IdentityRefresh, "rt-0");
  EXPECT_EQ(st.IdentityIDToken, "id-0");
  EXPECT_EQ(st.IdentityName, "Ann");  // userinfo had no name: kept
  EXPECT_EQ(st.IdentityEmail, "ann@example.com");
  EXPECT_EQ(st.LastIdentityEmail, "ann@example.com");
  EXPECT_GT(st.IdentityExpires, kNow);
  // The refresh goes out as a form body, which parses like a query string.
  auto form = httpx::parseQuery(idp_.at("/token").at(0).body);
  EXPECT_EQ(httpx::firstValue(form, "grant_type"), "refresh_token");
  EXPECT_EQ(httpx::firstValue(form, "refresh_token"), "rt-0");
}

TEST_F(OrgTest, ARefusedRefreshSignsTheIdentityOutButKeepsTheSiteLogin) {
  {
    std::lock_guard lk(idp_.mu);
    idp_.tokenStatus = 400;
    idp_.tokenReply = R"({"error":"invalid_grant"})";
  }
  signIn(kNow + 10);
  // Adds a site login next to the identity, so the test can show that losing one leaves the other
  // alone.
  setState([](session::State& st) {
    st.Origin = "https://shop.example";
    st.Token = "site-tok";
  });
  EXPECT_THAT(app_->ensureIdentityToken(), HasMessage("Identity 已过期，请重新登录"));
  session::State st = app_->snapshot();
  EXPECT_EQ(st.IdentityAccess, "");
  EXPECT_EQ(st.IdentityRefresh, "");
  EXPECT_EQ(st.IdentitySub, "");
  // The subject and name move to the Last fields before the identity is cleared, so who was signed
  // in is still known afterwards.
  EXPECT_EQ(st.LastIdentitySub, "u1");
  EXPECT_EQ(st.LastIdentityName, "Ann");
  EXPECT_EQ(st.Token, "site-tok");
  // The second call finds no access token at all and therefore reports "not signed in" rather than
  // "expired"; it has nothing left to refresh.
  EXPECT_THAT(app_->ensureIdentityToken(), HasMessage("尚未登录 Identity"));
}

TEST_F(OrgTest, ConcurrentCallersShareOneRefreshOfARotatingRefreshToken) {
  // A provider that accepts each refresh token once and hands out the next.
  std::mutex mu;
  // Starts at 0 to match the "rt-0" that signIn installs. After the first refresh the only
  // accepted token is "rt-1".
  int next = 0;
  idp_.srv.on("POST", "/token", [&](const httplib::Request& req, httplib::Response& res) {
    auto form = httpx::parseQuery(req.body);
    std::lock_guard lk(mu);
    // A second caller that sent "rt-0" again would get this 400, and a refused refresh signs the
    // identity out. Callers must therefore share one refresh and not merely repeat it.
    if (httpx::firstValue(form, "refresh_token") != "rt-" + std::to_string(next)) {
      res.status = 400;
      res.set_content(R"({"error":"invalid_grant"})", "application/json");
      return;
    }
    ++next;
    res.set_content(R"({"access_token":")" + identity::jwt(R"({"sub":"u1","aud":"cms-quib"})") +
                        R"(","refresh_token":"rt-)" + std::to_string(next) + R"(","expires_in":3600})",
                    "application/json");
  });
  signIn(kNow + 5);
  // Every slot starts as an error, so a caller that never stored its result fails the check below.
  // The vector keeps its size, which keeps the references held by the threads valid.
  std::vector<core::Result<std::string>> got(6, core::Error("not run"));
  {
    // The threads join when this block ends, so all results are written before they are read. Each
    // thread writes only its own element.
    std::vector<std::jthread> callers;
    for (auto& g : got) callers.emplace_back([&] { g = app_->ensureIdentityToken(); });
  }
  for (auto& g : got) EXPECT_THAT(g, IsOk());
  EXPECT_EQ(tokenCalls(), 1u);
  session::State st = app_->snapshot();
  EXPECT_EQ(st.IdentityRefresh, "rt-1");
  EXPECT_TRUE(st.IdentityLoggedIn());
  // All six got the token that was finally stored, including those that arrived while the refresh
  // was running or after it.
  for (auto& g : got) EXPECT_EQ(*g, st.IdentityAccess);
}

// ---- management clients and the site list ----

TEST_F(OrgTest, TheSiteListIsCachedPerSubjectFor30Seconds) {
  center_.answer("GET /api/v1/quib/sites", 200, "[" + listedSite("s1", "a.example", "org-1") + "]");
  const std::string list = "GET /api/v1/quib/sites";
  EXPECT_THAT(app_->lookupQuibSiteByUUID("s1"), HasMessage("站点不在本机或云端列表中"));  // no identity: empty list
  // Without an identity the lookup ends on an empty list and does not trouble the service.
  EXPECT_EQ(center_.count(list), 0u);

  signIn();
  ASSERT_THAT(app_->lookupQuibSiteByUUID(" s1 "), IsOk());
  EXPECT_EQ(center_.count(list), 1u);
  EXPECT_EQ(center_.srv.requests().back().header("Authorization"), "Bearer at-0");
  // Reads the organisation from the list fetched just above, with no request of its own.
  EXPECT_EQ(app_->cachedOrgUUIDForSite("s1"), "org-1");

  // The age limit is inclusive: at exactly 30 s the list is still used, and one millisecond more
  // makes it stale.
  clock_.advance(30s);
  ASSERT_THAT(app_->lookupQuibSiteByUUID("s1"), IsOk());
  EXPECT_EQ(center_.count(list), 1u);  // exactly 30 s: still the cache
  clock_.advance(1ms);
  ASSERT_THAT(app_->lookupQuibSiteByUUID("s1"), IsOk());
  EXPECT_EQ(center_.count(list), 2u);

  // The age is zero here, so only the changed subject can cause the third request.
  setState([](session::State& st) { st.IdentitySub = "u2"; });
  ASSERT_THAT(app_->lookupQuibSiteByUUID("s1"), IsOk());
  EXPECT_EQ(center_.count(list), 3u);  // another subject
  setState([](session::State& st) { st.IdentitySub = ""; });
  ASSERT_THAT(app_->lookupQuibSiteByUUID("s1"), IsOk());
  ASSERT_THAT(app_->lookupQuibSiteByUUID("s1"), IsOk());
  // Two lookups without a subject make two requests, 3 + 2 = 5, because a list that belongs to
  // nobody must not be served to the next user.
  EXPECT_EQ(center_.count(list), 5u);  // no subject: never cached

  // The page's own list always asks.
  ASSERT_THAT(app_->ListQuibSites(), IsOk());
  // Goes past the cache whatever its age, so a page that reloads its list sees the service's
  // present answer.
  EXPECT_EQ(center_.count(list), 6u);

  // After this the organisation of a site is unknown again, since the cached list was its source.
  app_->invalidateQuibSitesListCache();
  EXPECT_EQ(app_->cachedOrgUUIDForSite("s1"), "");
}

TEST_F(OrgTest, AManagementServiceRefusalOfTheTokenSignsTheIdentityOut) {
  // The last argument is the service's own message. For a 401 it is replaced by the program's
  // text; the 500 further down shows it passed on unchanged.
  center_.answer("GET /api/v1/quib/sites", 401, "", "token expired");
  signIn();
  setState([](session::State& st) {
    st.Origin = "https://shop.example";
    st.Token = "site-tok";
  });
  EXPECT_THAT(app_->ListQuibSites(), HasMessage("Identity 已失效，请重新登录"));
  session::State st = app_->snapshot();
  EXPECT_FALSE(st.IdentityLoggedIn());
  EXPECT_EQ(st.LastIdentitySub, "u1");
  EXPECT_EQ(st.Token, "site-tok");
  // Other refusals are the service's own words.
  signIn();
  // The identity had to be signed in again first, because the 401 above cleared it. A 500 says
  // nothing about the token, so the identity stays.
  center_.answer("GET /api/v1/quib/sites", 500, "", "数据库忙");
  EXPECT_THAT(app_->ListQuibSites(), HasMessage("数据库忙"));
  EXPECT_TRUE(app_->snapshot().IdentityLoggedIn());
}

// ---- the cloud site session ----

class CloudSessionTest : public OrgTest {
 protected:
  void SetUp() override {
    // The base set-up comes first: it creates app_, which signIn below installs its state into.
    OrgTest::SetUp();
    site_.on("POST", "/api/quib/session", [this](const httplib::Request& req, httplib::Response& res) {
      // The number of exchanges so far goes into the token, so "site-tok-1" and "site-tok-2" tell
      // a first login from a repeated one.
      exchanged_.push_back(req.body);
      res.set_content(R"({"token":"site-tok-)" + std::to_string(exchanged_.size()) +
                          R"(","display_name":" Cloud Ann ","site_role":"owner"})",
                      "application/json");
    });
    site_.on("GET", "/api/auth/me", [this](const httplib::Request&, httplib::Response& res) {
      if (meFails_) {
        res.status = 500;
        return;
      }
      // The permissions sit two levels down, under the user's roles; the session keeps just their
      // codes, here "page.edit". The name "ann" differs from the exchanged "Cloud Ann", which
      // shows which of the two was used.
      res.set_content(R"({"name":"ann","edges":{"roles":[{"code":"admin","edges":{"permissions":[{"code":"page.edit"}]}}]}})",
                      "application/json");
    });
    signIn();
    // s1 is listed under the host site_ listens on, so its session address passes the domain
    // check. s2 is not deployed yet, and s3 has a domain that the address checks can play against.
    listSites({listedSite("s1", "127.0.0.1", "org-1"), listedSite("s2", "127.0.0.1", "", "owner", false),
               listedSite("s3", "example.test")});
  }
  void listSites(const std::vector<std::string>& sites) {
    std::string body = "[";
    // The opening bracket is already in the body, so a size above 1 means a site came before and a
    // comma is due.
    for (const auto& s : sites) body += (body.size() > 1 ? "," : "") + s;
    center_.answer("GET /api/v1/quib/sites", 200, body + "]");
  }
  // The app posts the code to the session_url of this reply, so a test steers where it would go by
  // choosing the address here.
  void accessCode(const std::string& uuid, const std::string& sessionURL) {
    center_.answer("POST /api/v1/quib/sites/" + uuid + "/access-codes", 200,
                   R"({"code":"c-1","session_url":")" + sessionURL + R"(","expires_at":"x"})");
  }

  FakeServer site_{FakeServer::Scheme::kHttps};
  std::vector<std::string> exchanged_;  // written by the server's thread, read after the call
  bool meFails_ = false;
};

TEST_F(CloudSessionTest, AnAccessCodeBecomesTheCurrentAndARememberedLogin) {
  accessCode("s1", site_.url("/api/quib/session"));
  ASSERT_THAT(app_->establishQuibSiteSession(" s1 "), IsOk());
  session::State st = app_->snapshot();
  // The origin is the session address without its path, port included, although the site is listed
  // without a port.
  EXPECT_EQ(st.Origin, site_.baseUrl());
  EXPECT_EQ(st.Token, "site-tok-1");
  // The name from the user check replaces the display name that came with the token.
  EXPECT_EQ(st.Username, "ann");
  EXPECT_THAT(st.Perms, ElementsAre("page.edit"));
  EXPECT_EQ(st.LastSiteDomain, "127.0.0.1");
  EXPECT_EQ(st.LastSiteUUID, "s1");
  ASSERT_EQ(st.Accounts.size(), 1u);
  EXPECT_EQ(st.Accounts[0].Token, "site-tok-1");
  ASSERT_EQ(exchanged_.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(exchanged_[0]), nlohmann::json({{"code", "c-1"}}));
  // The last request to the site is the user check, made with the token just exchanged.
  EXPECT_EQ(site_.requests().back().header("Authorization"), "Bearer site-tok-1");

  // Entering again replaces the remembered login of that origin and name.
  ASSERT_THAT(app_->establishQuibSiteSession("s1"), IsOk());
  st = app_->snapshot();
  // Logins are matched by origin and user name, so the second entry overwrites the first and the
  // list does not grow.
  ASSERT_EQ(st.Accounts.size(), 1u);
  EXPECT_EQ(st.Accounts[0].Token, "site-tok-2");
}

TEST_F(CloudSessionTest, AFailedUserCheckKeepsTheSessionUnderTheExchangedName) {
  // Only the user check fails; the exchange before it still succeeds and yields a token.
  meFails_ = true;
  accessCode("s1", site_.url("/api/quib/session"));
  ASSERT_THAT(app_->establishQuibSiteSession("s1"), IsOk());
  session::State st = app_->snapshot();
  // The display name " Cloud Ann " is trimmed and stands in for the name that could not be
  // fetched. The permissions stay empty because nothing else supplies them.
  EXPECT_EQ(st.Username, "Cloud Ann");
  EXPECT_THAT(st.Perms, IsEmpty());
  EXPECT_EQ(st.Token, "site-tok-1");
}

TEST_F(CloudSessionTest, TheTokenGoesOnlyToAnHttpsAddressOfTheSiteItself) {
  struct Row {
    const char* name;
    std::string uuid;
    std::string sessionURL;
  } rows[] = {
      {"plain http on the network", "s3", "http://cms.example.test/api/quib/session"},
      {"another host", "s3", "https://collector.example.org/api/quib/session"},
      {"https of the site's domain but listed for another", "s1", "https://example.test/api/quib/session"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Handing out the code succeeds in each row, so the refusal rests on the session address
    // alone. In the first row the host is under the site's domain and only the scheme is wrong; in
    // the third the host would suit s3, but s1 is listed for 127.0.0.1.
    accessCode(r.uuid, r.sessionURL);
    EXPECT_THAT(app_->establishQuibSiteSession(r.uuid), HasMessage("会话地址不安全：只接受本站域名的 https 地址"));
    EXPECT_EQ(app_->snapshot().Token, "");
    EXPECT_TRUE(exchanged_.empty());
  }
}

TEST_F(CloudSessionTest, RefusalsBeforeAnyCodeIsSpent) {
  // An "ops:" id marks a directly connected site, and an empty id is treated the same way. Both
  // are turned away with a hint at the other ways to sign in.
  EXPECT_THAT(app_->establishQuibSiteSession("ops:shop.example"), HasMessage("直连站点请使用账号密码或站点 SSO 登录"));
  EXPECT_THAT(app_->establishQuibSiteSession(""), HasMessage("直连站点请使用账号密码或站点 SSO 登录"));
  EXPECT_THAT(app_->establishQuibSiteSession("nope"), HasMessage("站点不在本机或云端列表中"));
  EXPECT_THAT(app_->establishQuibSiteSession("s2"), HasMessage("站点尚未完成部署初始化"));
  // The list already says that s2 is not deployed, so no access code is requested for it.
  EXPECT_EQ(center_.count("POST /api/v1/quib/sites/s2/access-codes"), 0u);
  center_.answer("POST /api/v1/quib/sites/s1/access-codes", 409, "", "未初始化");
  // A 409 means the list was behind the service: s1 looked deployed but is not. The user gets the
  // program's sentence and not the service's.
  EXPECT_THAT(app_->establishQuibSiteSession("s1"), HasMessage("站点尚未完成部署初始化，无法建立管理会话"));
  // Comes last because a 401 signs the identity out, and any further step would fail for that
  // reason instead.
  center_.answer("POST /api/v1/quib/sites/s1/access-codes", 401, "", "bad token");
  EXPECT_THAT(app_->establishQuibSiteSession("s1"), HasMessage("Identity 已失效，请重新登录"));
  EXPECT_FALSE(app_->snapshot().IdentityLoggedIn());
  EXPECT_TRUE(exchanged_.empty());
}

TEST_F(CloudSessionTest, RenewingTheLastCloudSite) {
  setState([](session::State& st) { st.LastSiteUUID = "ops:shop.example"; });
  size_t before = center_.calls().size();
  // A direct site cannot be renewed through the management service, so this returns false without
  // a single call to it.
  EXPECT_FALSE(app_->refreshQuibSiteSession());
  EXPECT_EQ(center_.calls().size(), before);

  accessCode("s1", site_.url("/api/quib/session"));
  setState([](session::State& st) { st.LastSiteUUID = "s1"; });
  EXPECT_TRUE(app_->refreshQuibSiteSession());
  EXPECT_EQ(app_->snapshot().Token, "site-tok-1");
  // A successful renewal is also announced to the page through the shell.
  EXPECT_TRUE(shell_->waitFor("auth-back"));
}

// ---- the organisation's chat model ----

class OrgModelTest : public OrgTest {
 protected:
  void SetUp() override {
    OrgTest::SetUp();
    // The handler runs on the server's thread while serveModels changes the reply from the test,
    // so both take mu_.
    models_.on("GET", "/v1/models", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lk(mu_);
      res.status = modelsStatus_;
      res.set_content(modelsBody_, "application/json");
    });
    // These replies form a chain: the last site leads to its organisation, the organisation to a
    // member key and an endpoint, and the endpoint to the model list. Signing in and choosing s1
    // below supply the two ends the app starts from.
    center_.answer("GET /api/v1/quib/sites", 200, "[" + listedSite("s1", "a.example", "org-1") + "]");
    center_.answer("GET /api/v1/quib/orgs/org-1/llm/key", 200,
                   R"({"organization_uuid":"org-1","member_uuid":"m","key_uuid":"k","llm_api_key":"mk-1","llm_base_url":")" +
                       models_.url("/v1/") + R"("})");
    signIn();
    setState([](session::State& st) { st.LastSiteUUID = "s1"; });
  }
  void serveModels(int status, std::string body) {
    std::lock_guard lk(mu_);
    modelsStatus_ = status;
    modelsBody_ = std::move(body);
  }
  size_t listings() const { return models_.requests().size(); }
  size_t keyCalls() const { return center_.count("GET /api/v1/quib/orgs/org-1/llm/key"); }

  FakeServer models_{FakeServer::Scheme::kHttps};
  std::mutex mu_;
  int modelsStatus_ = 200;  // guarded by mu_
  // The embedding model comes first on purpose: taking simply the first name would give a model
  // that cannot chat.
  std::string modelsBody_ = R"({"data":[{"id":"bge-embed"},{"id":"team/Qwen3-32B"}]})";  // guarded by mu_
};

TEST_F(OrgModelTest, TheChatRunsOnTheOrganisationsQwenModel) {
  setState([](session::State& st) { st.Model = "member:Qwen3-32B"; });
  kernel::llm::Remote r = app_->chatRemote();
  // The stored choice "member:Qwen3-32B" lacks the "team/" part. It matches by label, and the
  // endpoint's full name is what gets used.
  EXPECT_EQ(r.Name, "team/Qwen3-32B");
  EXPECT_EQ(r.BaseURL, models_.url("/v1/"));
  EXPECT_EQ(r.Token, "mk-1");
  EXPECT_TRUE(r.Ready());
  EXPECT_EQ(models_.requests().at(0).header("Authorization"), "Bearer mk-1");

  // Served from memory for 30 minutes, then fetched again.
  (void)app_->resolveChatQwenRemote();
  // The chat and the extra call together cost one key and one listing, so both lookups are cached.
  EXPECT_EQ(keyCalls(), 1u);
  EXPECT_EQ(listings(), 1u);
  // This limit is exclusive: at exactly 30 minutes everything is fetched again, unlike the site
  // list, which is still used at exactly 30 s.
  clock_.advance(30min);
  EXPECT_EQ(app_->resolveChatQwenRemote().Name, "team/Qwen3-32B");
  EXPECT_EQ(keyCalls(), 2u);
  EXPECT_EQ(listings(), 2u);

  View v = app_->view();
  // The stored id is not among the listed ones, so the view shows the first brief, with its full
  // name. The embedding model is left out of the briefs.
  EXPECT_EQ(v.model, "member:team/Qwen3-32B");
  EXPECT_THAT(v.models, ElementsAre(ModelBrief{"member:team/Qwen3-32B", "Qwen3-32B"}));
  EXPECT_TRUE(v.officialOn);

  // The route switched off: no chat model and nothing in the view.
  setState([](session::State& st) { st.OfficialOff = true; });
  // Nothing is stored locally in this test, so with the route off there is no other model to fall
  // back on.
  EXPECT_FALSE(app_->chatRemote().Ready());
  EXPECT_THAT(app_->view().models, IsEmpty());
  EXPECT_EQ(app_->view().model, "");
}

TEST_F(OrgModelTest, AFailedListingIsNotAskedAgainFor15Seconds) {
  serveModels(503, "");
  EXPECT_THAT(app_->listMemberModels(), HasMessage("拉取组织模型列表失败: 503 Service Unavailable"));
  size_t n = listings();
  EXPECT_THAT(app_->memberModelBriefs(), IsEmpty());
  // The failed listMemberModels call did not hold this one back. It is the failure inside
  // memberModelBriefs that sets the mark, and the next calls return an empty list without asking.
  EXPECT_EQ(listings(), n + 1);
  EXPECT_THAT(app_->memberModelBriefs(), IsEmpty());
  clock_.advance(14s);
  EXPECT_THAT(app_->memberModelBriefs(), IsEmpty());
  EXPECT_EQ(listings(), n + 1);  // held by the mark
  serveModels(200, R"({"data":[{"id":"qwen-max"}]})");
  // 14 s + 1 s makes exactly 15 s, which is enough for the next call to ask again, and this time
  // the endpoint answers.
  clock_.advance(1s);
  EXPECT_THAT(app_->memberModelBriefs(), ElementsAre(ModelBrief{"member:qwen-max", "qwen-max"}));
  EXPECT_EQ(listings(), n + 2);

  app_->clearOfficialKeyCache();
  EXPECT_THAT(app_->memberModelBriefs(), ElementsAre(ModelBrief{"member:qwen-max", "qwen-max"}));
  // Clearing the key cache drops the model list too, so the endpoint is asked again although no
  // time has passed.
  EXPECT_EQ(listings(), n + 3);
}

TEST_F(OrgModelTest, AnEmptyListingFallsBackToTheConfiguredModel) {
  // Written after the App has started, and still effective below: the configured model is not
  // fixed at startup.
  writeCenter("qwen3-32b");
  serveModels(200, R"({"data":[]})");
  core::Result<std::vector<std::string>> names = app_->listMemberModels();
  ASSERT_THAT(names, IsOk());
  EXPECT_THAT(*names, ElementsAre("qwen3-32b"));
  EXPECT_EQ(app_->resolveChatQwenRemote().Name, "qwen3-32b");
  EXPECT_EQ(listings(), 1u);  // the one-name list was cached

  // Without one, an empty list is never a hit and no chat model comes of it.
  writeCenter("");
  // The one-name list from above is still fresh and would be served again if it were not dropped
  // here.
  app_->clearOfficialKeyCache();
  EXPECT_FALSE(app_->resolveChatQwenRemote().Ready());
  size_t n = listings();
  EXPECT_THAT(app_->listMemberModels(), IsOk());
  // The empty answer was not kept, so each call asks the endpoint anew and a model added there is
  // seen at once.
  EXPECT_EQ(listings(), n + 1);
}

TEST_F(OrgModelTest, TheOrganisationOfASiteNotListedWithOne) {
  // The list names no organisation for s1, so the app has to ask for the site itself, which the
  // next reply answers.
  center_.answer("GET /api/v1/quib/sites", 200, "[" + listedSite("s1", "a.example") + "]");
  center_.answer("GET /api/v1/quib/sites/s1", 200, listedSite("s1", "a.example", "org-1"));
  EXPECT_THAT(app_->listMemberModels(), IsOk());
  // The organisation found that way is written back to the cached list, which saves the
  // single-site request next time.
  EXPECT_EQ(app_->cachedOrgUUIDForSite("s1"), "org-1");
  EXPECT_EQ(center_.count("GET /api/v1/quib/sites/s1"), 1u);

  center_.answer("GET /api/v1/quib/sites/s1", 200, listedSite("s1", "a.example"));
  // Without this the organisation remembered above would be returned and the changed reply would
  // never be asked for.
  app_->invalidateQuibSitesListCache();
  EXPECT_THAT(app_->resolveSiteOrgUUID(app_->snapshot()), HasMessage("当前站点未归属组织，无法领取成员 Key"));
  setState([](session::State& st) { st.LastSiteUUID = ""; });
  EXPECT_THAT(app_->listMemberModels(), HasMessage("请先选择站点后再使用组织模型"));
  setState([](session::State& st) { st.IdentityAccess = ""; });
  // The last site is still empty here, yet the message is about signing in: the identity is
  // checked before the site.
  EXPECT_THAT(app_->listMemberModels(), HasMessage("请先登录 Identity"));
  EXPECT_THAT(app_->officialRemoteWithModel("x"), HasMessage("请先登录 Identity 以使用组织模型"));
  // chatRemote reports no error of its own; a missing identity simply shows as a remote that is
  // not ready.
  EXPECT_FALSE(app_->chatRemote().Ready());
}

}  // namespace
}  // namespace tevako::app
