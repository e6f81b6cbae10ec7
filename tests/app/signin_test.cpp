// The identity sign-in through the browser, the profile and the sign-out,
// and the managed sites with their members and claims.
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "org_fixture.h"
#include "quibsites/sites.h"
#include "support/fake_browser.h"
#include "support/folder_waits.h"
#include "support/matchers.h"

namespace tevako::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;
using testing::FakeShell;
using testing::kNow;
using testing::listedSite;
using testing::OrgTest;
using namespace std::chrono_literals;

// A shell whose system browser is a FakeBrowser: it goes through the
// sign-in pages (the page, then on to the provider), unless told to
// leave the next page open and do nothing.
class BrowsingShell : public FakeShell {
 public:
  // Takes one of two paths under the lock: an idle slot is used up and the page is left waiting,
  // or the browse is counted as running and then done. The browse itself runs without the lock,
  // since the other methods need mu_ meanwhile.
  core::Status openURL(std::string_view url) override {
    (void)FakeShell::openURL(url);
    {
      std::lock_guard lock(mu_);
      if (idle_ > 0) {
        --idle_;
        // Wakes waitLeftOpen, whose condition may have just become true.
        opened_.notify_all();
        return {};
      }
      // Counted before the lock is released, so settle can't see zero between the decision to
      // browse and the browse itself.
      ++running_;
    }
    // The string_view is copied into a string, which the second address is built from: "continue"
    // is appended as it stands, with no separator added.
    std::string u(url);
    (void)browser_.open(u);
    (void)browser_.open(u + "continue");
    std::lock_guard lock(mu_);
    --running_;
    opened_.notify_all();
    return {};
  }
  // The next `n` sign-ins open the browser and are left waiting there.
  void leaveOpen(int n) {
    std::lock_guard lock(mu_);
    idle_ = n;
  }
  // Waits until the browser was opened and left waiting as asked.
  bool waitLeftOpen() {
    // The condition is idle_ == 0, which also holds when nothing was asked for. Call leaveOpen
    // before the sign-in starts, or this returns at once. False means that 20 seconds passed.
    std::unique_lock lock(mu_);
    return opened_.wait_for(lock, 20s, [&] { return idle_ == 0; });
  }
  // Waits until no browse runs.
  void settle() {
    std::unique_lock lock(mu_);
    opened_.wait_for(lock, 20s, [&] { return running_ == 0; });
  }
  // Runs before the members are destroyed, so a browse still under way finds the mutex and the
  // condition variable alive.
  ~BrowsingShell() override { settle(); }

 private:
  std::mutex mu_;
  std::condition_variable opened_;
  int idle_ = 0;     // guarded by mu_
  int running_ = 0;  // guarded by mu_
  tevako::testing::FakeBrowser browser_;
};

// Joins the organisation fixture with a shell that walks through the sign-in pages, so
// BeginIdentityLogin can be called like any other method and returns when the sign-in has ended.
class SignInTest : public OrgTest {
 protected:
  // Keeps a pointer of the derived type, because leaveOpen and waitLeftOpen can't be reached
  // through the returned FakeShell.
  std::shared_ptr<FakeShell> makeShell() override {
    browsing_ = std::make_shared<BrowsingShell>();
    return browsing_;
  }
  // The order matters: browses end first, then the App goes, and browsing_ itself remains until
  // the fixture is destroyed.
  void TearDown() override {
    browsing_->settle();
    app_.reset();  // joins the claim threads while the fakes still answer
  }
  std::shared_ptr<BrowsingShell> browsing_;
};

TEST_F(SignInTest, SigningInStoresTheTokensAndProfileAndClaimsTheLocalSites) {
  // Set before the login, because the claim starts on its own once the login succeeds.
  center_.answer("POST /api/v1/quib/sites/s1/claim", 200, listedSite("s1", "a.example"));
  // Two local sites, one of them ops_only, so the single claim expected below shows which kind is
  // left out. The spaces around mk-1 must be gone from the header that is sent.
  tmp_.write("sites.json",
             R"({"sites":[{"uuid":"s1","domain":"a.example","management_key":" mk-1 "},)"
             R"({"uuid":"ops:b.example","domain":"b.example","management_key":"mk-2","ops_only":true}]})");
  setState([](session::State& st) { st.LastIdentityEmail = "old@example.com"; });
  {
    // The fake provider's replies are shared with the threads that serve them, so they are changed
    // under its lock.
    std::lock_guard lk(idp_.mu);
    idp_.userinfo = R"({"sub":"u1","email":"","picture":"https://pic.example/a.png"})";
    // The name "Ann" stands in the access token's claims alone; the profile reply and the id_token
    // don't have it. That the view shows it proves that the token's claims fill the gaps of the
    // profile.
    idp_.tokenReply = R"({"access_token":")" + identity::jwt(R"({"sub":"u1","aud":"cms-quib","name":"Ann"})") +
                      R"(","refresh_token":"rt-1","expires_in":600,"id_token":")" +
                      identity::jwt(R"({"sub":"u1","aud":"cms-quib"})") + R"("})";
  }
  core::Result<View> v = app_->BeginIdentityLogin();
  ASSERT_THAT(v, IsOk());
  EXPECT_TRUE(v->identityFresh);
  EXPECT_TRUE(v->identityLoggedIn);
  EXPECT_EQ(v->identitySub, "u1");
  EXPECT_EQ(v->identityName, "Ann");
  // A copy taken now, since the App is gone by the time the claim's Authorization header is
  // compared with this access token.
  session::State st = app_->snapshot();
  EXPECT_EQ(st.IdentityRefresh, "rt-1");
  EXPECT_EQ(st.IdentityEmail, "");                    // the provider has none now
  EXPECT_EQ(st.LastIdentityEmail, "old@example.com");  // the chooser keeps the old one
  EXPECT_EQ(st.LastIdentityName, "Ann");
  EXPECT_THAT(shell_->calls(), ::testing::Contains("show"));

  // The claim runs behind the answer: only the managed site, with its key.
  auto claimed = [] {
    auto rec = quibsites::Get("s1");
    return rec.ok() && rec->record.Claimed;
  };
  auto sites = quibsites::Path();
  ASSERT_THAT(sites, IsOk());
  // The claim has no future to wait on; its visible result is the changed site file, so the wait
  // is on the folder that holds it.
  EXPECT_TRUE(tevako::testing::untilFolderSays(std::filesystem::path(*sites).parent_path(), claimed, 20s));
  // Ends the claim threads before the requests are counted, so that a second, unwanted claim
  // couldn't arrive after the count.
  app_.reset();
  std::vector<tevako::testing::RecordedRequest> claims;
  for (const auto& r : center_.srv.requests())
    if (r.path.find("/claim") != std::string::npos) claims.push_back(r);
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(claims[0].header("X-Quib-Site-Key"), "mk-1");
  EXPECT_EQ(claims[0].header("Authorization"), "Bearer " + st.IdentityAccess);
  EXPECT_TRUE(claimed());
}

// With an expiry of 0 the login counts as valid. The empty list of /authorize requests shows that
// the sign-in never reached the provider, and identityFresh is false because nothing new was
// obtained.
TEST_F(SignInTest, AValidLoginOpensNoBrowser) {
  signIn(0);  // no known expiry: valid
  core::Result<View> v = app_->BeginIdentityLogin();
  ASSERT_THAT(v, IsOk());
  EXPECT_FALSE(v->identityFresh);
  EXPECT_TRUE(idp_.at("/authorize").empty());
}

TEST_F(SignInTest, ASecondAttemptCancelsTheFirst) {
  // One idle slot: the first attempt uses it and hangs in the browser, the second finds none left
  // and goes through the pages.
  browsing_->leaveOpen(1);
  auto first = std::async(std::launch::async, [&] { return app_->BeginIdentityLogin(); });
  // Needed before the second call, which could otherwise take the idle slot itself and leave the
  // roles reversed.
  ASSERT_TRUE(browsing_->waitLeftOpen());
  core::Result<View> second = app_->BeginIdentityLogin();
  EXPECT_THAT(first.get(), HasMessage("登录已取消，请重试"));
  ASSERT_THAT(second, IsOk());
  EXPECT_TRUE(second->identityFresh);
  // One token request in all: the cancelled attempt ended before it exchanged anything.
  EXPECT_EQ(idp_.at("/token").size(), 1u);
}

TEST_F(SignInTest, SigningOutCancelsTheAttemptAndDropsTheLoginsAndCaches) {
  browsing_->leaveOpen(1);
  auto attempt = std::async(std::launch::async, [&] { return app_->BeginIdentityLogin(); });
  ASSERT_TRUE(browsing_->waitLeftOpen());
  // There is no login yet, just an open attempt; signing out succeeds and ends that attempt.
  ASSERT_THAT(app_->LogoutIdentity(), IsOk());
  EXPECT_THAT(attempt.get(), HasMessage("登录已取消，请重试"));

  // The second half needs a full login, a site session and a filled cache, so that each thing
  // dropped by the sign-out was there before.
  center_.answer("GET /api/v1/quib/sites", 200, "[" + listedSite("s1", "a.example", "org-1") + "]");
  signIn();
  setState([](session::State& st) {
    st.Origin = "https://a.example";
    st.Token = "site-tok";
    st.Username = "ann";
    st.Accounts = {{"https://a.example", "site-tok", "ann", {}}};
    st.LastSiteUUID = "s1";
  });
  ASSERT_THAT(app_->lookupQuibSiteByUUID("s1"), IsOk());
  // The lookup before filled this cache. Without this check the empty answer after the sign-out
  // would prove nothing.
  ASSERT_EQ(app_->cachedOrgUUIDForSite("s1"), "org-1");
  core::Result<View> v = app_->LogoutIdentity();
  ASSERT_THAT(v, IsOk());
  EXPECT_FALSE(v->identityLoggedIn);
  session::State st = app_->snapshot();
  // The current site session is cleared, while the saved account, the last site and the last
  // identity stay for the next sign-in.
  EXPECT_EQ(st.Origin, "");
  EXPECT_EQ(st.Token, "");
  EXPECT_EQ(st.Accounts.size(), 1u);
  EXPECT_EQ(st.LastSiteUUID, "s1");
  EXPECT_EQ(st.LastIdentitySub, "u1");
  EXPECT_EQ(app_->cachedOrgUUIDForSite("s1"), "");
  // Both sign-outs were local: the provider's logout address was not asked.
  EXPECT_TRUE(idp_.at("/logout").empty());
}

TEST_F(SignInTest, TheCentreConfigurationMustNameTheServices) {
  tmp_.write("center.json", R"({"center_base_url":"https://c.example","client_id":"x","issuer":""})");
  // A default issuer would fill the empty one above, and the missing entry could not be shown.
  if (!center::defaultIssuer().empty()) GTEST_SKIP() << "the build names a default issuer";
  // The middle of the message is a directory that depends on the machine, so just its two ends are
  // compared.
  EXPECT_THAT(app_->BeginIdentityLogin(),
              HasMessage(::testing::AllOf(::testing::StartsWith("请先配置 center.json（工作目录或 "),
                                          ::testing::EndsWith("），需含 center_base_url、issuer、client_id"))));
  tmp_.write("center.json", "{ broken");
  EXPECT_FALSE(app_->BeginIdentityLogin().ok());
}

// The new profile is merged over the stored one: an empty name leaves "Ann", a new email replaces
// the old and also reaches the remembered last identity.
TEST_F(SignInTest, TheProfileIsReadAgain) {
  signIn();
  {
    std::lock_guard lk(idp_.mu);
    idp_.userinfo = R"({"sub":"u1","name":"","email":"ann@new.example"})";
  }
  core::Result<View> v = app_->RefreshIdentityProfile();
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(v->identityName, "Ann");  // an empty value keeps the stored one
  EXPECT_EQ(v->identityEmail, "ann@new.example");
  EXPECT_EQ(idp_.at("/userinfo").at(0).header("Authorization"), "Bearer at-0");
  EXPECT_EQ(app_->snapshot().LastIdentityEmail, "ann@new.example");
}

// ---- managed sites ----

TEST_F(SignInTest, SitesAreFoundByDomainAndEnteredOnlyByOwnersAndMembers) {
  EXPECT_THAT(*app_->ListQuibSites(), IsEmpty());  // no identity: an empty list, no error
  // The empty list was given without asking the centre.
  EXPECT_TRUE(center_.calls().empty());
  signIn();
  center_.answer("GET /api/v1/quib/sites", 200, "[]");
  // An account with no sites at all gets its own message, different from the one for a domain
  // missing from a filled list.
  EXPECT_THAT(app_->lookupQuibSiteByDomain("a.example"), HasMessage("还没有关联站点，请到运营中心绑定后再同步"));
  center_.answer("GET /api/v1/quib/sites", 200,
                 "[" + listedSite("s1", "A.example") + "," + listedSite("s2", "a.example") + "]");
  // The fetched list is kept; dropping it makes the next lookup ask again and see the two sites.
  app_->invalidateQuibSitesListCache();
  // The address is reduced to its host and compared without regard to case, so "A.example"
  // matches. Both sites fit, and with no last site to decide, the first in the list wins.
  EXPECT_EQ(app_->lookupQuibSiteByDomain("https://a.example/x")->UUID, "s1");
  // Among sites with the same domain the last one used is preferred, which moves the answer from
  // s1 to s2.
  setState([](session::State& st) { st.LastSiteUUID = "s2"; });
  EXPECT_EQ(app_->lookupQuibSiteByDomain("a.example")->UUID, "s2");
  EXPECT_THAT(app_->lookupQuibSiteByDomain("b.example"), HasMessage("该域名不在你的站点列表中"));
  EXPECT_THAT(app_->lookupQuibSiteByDomain(" "), HasMessage("缺少站点域名"));

  struct Row {
    std::string role;
    bool ops;
    bool enter;
  } rows[] = {{"owner", false, true}, {" member ", false, true}, {"Owner", false, false},
              {"", false, false},     {"", true, true},          {"viewer", false, false}};
  // The role is trimmed but its case counts: " member " may enter, "Owner" may not. An ops_only
  // site needs no role.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.role);
    QuibSiteView v;
    v.MyRole = r.role;
    v.OpsOnly = r.ops;
    EXPECT_EQ(canEnterSite(v), r.enter);
  }
  EXPECT_THAT(app_->CreateQuibSite("c.example", "C", ""),
              HasMessage("本客户端不负责建站与部署，请从中心站点列表进入已就绪站点"));
}

// Calls the methods by name with a JSON array of arguments, as the page does, and checks the text
// that comes back.
TEST_F(SignInTest, ThePageGetsSitesAndMembersAsJson) {
  deskshell::Bindings b;
  app_->bindMethods(b);
  EXPECT_EQ(*b.call("ListQuibSites", nlohmann::json::array()), "[]");
  signIn();
  center_.answer("GET /api/v1/quib/sites", 200, "[" + listedSite("s1", "a.example", "", "") + "]");
  center_.answer("GET /api/v1/quib/sites/s1/members", 200, R"([{"sub":"u2","role":"member"}])");
  core::Result<std::string> sites = b.call("ListQuibSites", nlohmann::json::array());
  ASSERT_THAT(sites, IsOk());
  // Compared as text, so the order of the keys counts here too. Empty organisation and role come
  // out as null, while the empty label stays an empty string.
  EXPECT_EQ(*sites,
            R"([{"uuid":"s1","domain":"a.example","display_name":"Site s1","label":"","owner_sub":"u1",)"
            R"("organization_uuid":null,"my_role":null,"initialized":true,"cms_client_uuid":null,)"
            R"("install_key":null,"created":"2026-01-01T00:00:00Z","updated":null,"has_local_key":false,)"
            R"("local_only":false,"ops_only":false}])");
  core::Result<std::string> members = b.call("ListQuibMembers", nlohmann::json::array({"s1"}));
  ASSERT_THAT(members, IsOk());
  // Parsed before comparing, so key order is free. The two fields that the centre left out appear
  // as empty strings.
  EXPECT_EQ(nlohmann::json::parse(*members),
            nlohmann::json::parse(R"([{"sub":"u2","role":"member","created_by":"","created_at":""}])"));
  EXPECT_THAT(b.call("CreateQuibSite", nlohmann::json::array({"c.example", "C", ""})),
              HasMessage("本客户端不负责建站与部署，请从中心站点列表进入已就绪站点"));
}

TEST_F(SignInTest, ChangingAndDeletingSites) {
  // A direct sign-in site goes locally, without an identity login.
  tmp_.write("sites.json", R"({"sites":[{"uuid":"ops:b.example","domain":"b.example","ops_only":true},)"
                           R"({"uuid":"s1","domain":"a.example","management_key":"mk"}]})");
  // Done before signIn on purpose: with no identity, success and an empty request list show that
  // just the local record was removed.
  ASSERT_THAT(app_->DeleteQuibSite("ops:b.example"), IsOk());
  EXPECT_TRUE(center_.calls().empty());
  EXPECT_FALSE(quibsites::Get("ops:b.example")->found);

  signIn();
  center_.answer("PATCH /api/v1/quib/sites/s1", 200, listedSite("s1", "new.example"));
  // The empty label is left out of the request body, as the check of the last request shows, so it
  // isn't sent as a new value.
  core::Result<QuibSiteView> v = app_->UpdateQuibSite("s1", "New", "");
  ASSERT_THAT(v, IsOk());
  EXPECT_TRUE(v->HasLocalKey);
  // The domain in the centre's reply is written back to the local record, which said a.example
  // before.
  EXPECT_EQ(quibsites::Get("s1")->record.Domain, "new.example");
  EXPECT_EQ(nlohmann::json::parse(center_.srv.requests().back().body), nlohmann::json({{"display_name", "New"}}));
  center_.answer("PATCH /api/v1/quib/sites/s9", 200, listedSite("s9", "z.example"));
  v = app_->UpdateQuibSite("s9", "Z", "l");
  ASSERT_THAT(v, IsOk());
  // s9 has no local record, so the update succeeds and reports no key.
  EXPECT_FALSE(v->HasLocalKey);

  center_.answer("DELETE /api/v1/quib/sites/s1", 403, "", "只有所有者可以删除");
  EXPECT_THAT(app_->DeleteQuibSite("s1"), HasMessage("只有所有者可以删除"));
  // The centre is asked first and the local record goes after its consent; a refusal must leave
  // the record and its key in place.
  EXPECT_TRUE(quibsites::Get("s1")->found);
  center_.answer("DELETE /api/v1/quib/sites/s1", 200, "");
  ASSERT_THAT(app_->DeleteQuibSite("s1"), IsOk());
  EXPECT_FALSE(quibsites::Get("s1")->found);
}

TEST_F(SignInTest, MembersGoStraightToTheService) {
  signIn();
  center_.answer("GET /api/v1/quib/sites/s1/members", 200,
                 R"([{"sub":"u1","role":"owner","created_by":"u1","created_at":"t"}])");
  center_.answer("POST /api/v1/quib/sites/s1/members", 200, R"({"sub":"u2","role":"member"})");
  center_.answer("POST /api/v1/quib/sites/s1/transfer", 200, listedSite("s1", "a.example"));
  center_.answer("GET /api/v1/quib/identity-profiles", 200, R"([{"sub":"u2","name":"Bo"}])");
  auto members = app_->ListQuibMembers("s1");
  ASSERT_THAT(members, IsOk());
  ASSERT_EQ(members->size(), 1u);
  EXPECT_EQ((*members)[0].Role, "owner");
  EXPECT_EQ(app_->InviteQuibMember("s1", "u2")->Sub, "u2");
  EXPECT_EQ(app_->TransferQuibSite("s1", "u2")->UUID, "s1");
  EXPECT_EQ(app_->QuibIdentityProfiles({"u2"})->at(0).Name, "Bo");
  center_.answer("DELETE /api/v1/quib/sites/s1/members/u2", 401, "", "expired");
  // A 401 replaces the service's own "expired" text with a request to sign in again, and it drops
  // the stored login, so the next call fails as not signed in.
  EXPECT_THAT(app_->RemoveQuibMember("s1", "u2"), HasMessage("Identity 已失效，请重新登录"));
  EXPECT_FALSE(app_->snapshot().IdentityLoggedIn());
  EXPECT_THAT(app_->ListQuibMembers("s1"), HasMessage("尚未登录 Identity"));
}

// Four sites meet four answers in file order: s1 is refused with 409 and skipped, s2 is claimed,
// s3 gives 401 and ends the round, s4 is not reached.
TEST_F(SignInTest, ClaimingStopsAtA401AndGoesOnAfterOtherRefusals) {
  tmp_.write("sites.json", R"({"sites":[{"uuid":"s1","domain":"a.example","management_key":"k1"},)"
                           R"({"uuid":"s2","domain":"b.example","management_key":"k2"},)"
                           R"({"uuid":"s3","domain":"c.example","management_key":"k3"},)"
                           R"({"uuid":"s4","domain":"d.example","management_key":"k4"}]})");
  signIn();
  center_.answer("POST /api/v1/quib/sites/s1/claim", 409, "", "已被认领");
  center_.answer("POST /api/v1/quib/sites/s2/claim", 200, listedSite("s2", "b.example"));
  center_.answer("POST /api/v1/quib/sites/s3/claim", 401, "", "expired");
  // s4 would be accepted if asked, so its absence from the calls comes from the stop and not from
  // a refusal.
  center_.answer("POST /api/v1/quib/sites/s4/claim", 200, listedSite("s4", "d.example"));
  app_->autoClaimLocalSites();
  EXPECT_THAT(center_.calls(), ElementsAre("POST /api/v1/quib/sites/s1/claim", "POST /api/v1/quib/sites/s2/claim",
                                           "POST /api/v1/quib/sites/s3/claim"));
  EXPECT_FALSE(quibsites::Get("s1")->record.Claimed);
  EXPECT_TRUE(quibsites::Get("s2")->record.Claimed);
  EXPECT_FALSE(quibsites::Get("s4")->record.Claimed);
  // The 401 also ended the login, since further claims with the same token would be refused alike.
  EXPECT_FALSE(app_->snapshot().IdentityLoggedIn());
}

}  // namespace
}  // namespace tevako::app
