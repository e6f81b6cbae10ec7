/*
 * Exercises the state that the page is shown: a session turned into a View, the View spelled as
 * JSON, and the settings that feed both. The first test works on plain structs and needs no App.
 * The SettingsTest cases start an App with a null shell, change a setting or a file in the run
 * folder, then compare the returned view with the App's own snapshot or the saved session.
 */
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/view.h"
#include "session/state.h"
#include "support/matchers.h"
#include "support/run_dir.h"

namespace tevako::app {
namespace {

using tevako::testing::IsOk;

TEST(ViewJsonTest, KeysInTableOrderAndEmptyListsAsNull) {
  session::State s;
  s.Origin = "https://a.example";
  s.Username = "ann";
  s.Theme = "sage";
  s.Token = "tok";
  s.Lang = "EN";
  // A lone blank does not count as an identity login: identityLoggedIn is expected to be false.
  s.IdentityAccess = " ";
  s.LastSiteDomain = "a.example";
  // Only two of the three survive: bob has no token and is left out. Ann matches the session's
  // origin and user name, so she is current; carl shares only the origin.
  s.Accounts = {{"https://a.example", "tok", "ann", {}},
                {"https://b.example", "", "bob", {}},
                {"https://a.example", "t2", "carl", {}}};
  s.ExtTools = {"/opt/x"};
  s.MCPServers = {{"srv", "https://m.example", {{"X-Key", "v"}}}};
  View v = viewOfState(s);
  v.appVersion = "20261201";
  // The whole text is compared, so key order matters. The header value must come out masked, never
  // as "v".
  EXPECT_EQ(toJson(v),
            R"({"origin":"https://a.example","username":"ann","theme":"sage","model":"","loggedIn":true,)"
            R"("identityLoggedIn":false,"identitySub":"","identityName":"","identityPicture":"",)"
            R"("identityEmail":"","identityPhone":"","identityFresh":false,"lastSiteDomain":"a.example",)"
            R"("lastSiteUUID":"","centerReady":false,"centerConfigured":false,"lang":"zh","loginURL":"",)"
            R"("needLogin":false,"accounts":[{"origin":"https://a.example","username":"ann","current":true},)"
            R"({"origin":"https://a.example","username":"carl","current":false}],"models":null,)"
            R"("officialOn":true,"extTools":["/opt/x"],"mcpServers":[{"name":"srv","url":"https://m.example",)"
            R"("headers":{"X-Key":"******"}}],"appVersion":"20261201"})");

  session::State waiting;
  waiting.Origin = "https://a.example";
  waiting.Lang = "en";
  waiting.OfficialOff = true;
  waiting.Accounts = {{"https://a.example", "tok", "", {}}};
  View w = viewOfState(waiting);
  EXPECT_TRUE(w.needLogin);
  EXPECT_FALSE(w.loggedIn);
  EXPECT_EQ(w.lang, "en");
  EXPECT_FALSE(w.officialOn);
  ASSERT_EQ(w.accounts.size(), 1u);
  EXPECT_FALSE(w.accounts[0].current);  // no token in the session: nothing is current
  EXPECT_EQ(toJson(ModelBrief{"member:team/Qwen3", "Qwen3"}), R"({"id":"member:team/Qwen3","name":"Qwen3"})");
}

class SettingsTest : public tevako::testing::RunDirTest {};

TEST_F(SettingsTest, ThemeAndLanguageAreNormalisedAndSaved) {
  App app;
  app.startup(nullptr);
  struct Row {
    const char* given;
    const char* stored;
  } themes[] = {{"dark", "linear"}, {"Titanium", "titanium"}, {"", "titanium"}, {"copper", "copper"},
                {"neon", "titanium"}};
  // Unknown and empty names fall back to titanium, while "dark" maps to linear.
  for (const Row& r : themes) {
    SCOPED_TRACE(r.given);
    core::Result<View> v = app.SetTheme(r.given);
    ASSERT_THAT(v, IsOk());
    EXPECT_EQ(v->theme, r.stored);
    EXPECT_EQ(session::Load()->Theme, r.stored);
  }
  // The match is exact: "EN" is not "en" and becomes zh.
  Row langs[] = {{"en", "en"}, {"EN", "zh"}, {"fr", "zh"}};
  for (const Row& r : langs) {
    SCOPED_TRACE(r.given);
    core::Result<View> v = app.SetLang(r.given);
    ASSERT_THAT(v, IsOk());
    EXPECT_EQ(v->lang, r.stored);
    EXPECT_EQ(app.snapshot().Lang, r.stored);
  }
}

TEST_F(SettingsTest, TheViewReadsTheCentreConfigurationAndVersionOnEveryCall) {
  App app;
  app.startup(nullptr);
  // Written after startup, so values cached at startup would fail here.
  tmp_.write("center.json", R"({"center_base_url":"https://center.example","issuer":"https://id.example"})");
  tmp_.write("VERSION", "20261201.120000");
  View v = app.GetState();
  EXPECT_TRUE(v.centerConfigured);
  EXPECT_TRUE(v.centerReady);  // the client id has its default
  EXPECT_EQ(v.appVersion, "20261201.120000");
  tmp_.write("center.json", "{ broken");
  tmp_.write("VERSION", "not a version");
  v = app.GetState();
  EXPECT_EQ(v.appVersion, "");
}

}  // namespace
}  // namespace tevako::app
