/*
 * Tests the stored session and the helpers around it. The StateTest cases go through Save and Load
 * in a run folder, often looking at the files in between: session.json must hold its secrets
 * sealed, and the model list belongs in models.bin. The middle tests work on values in memory:
 * themes and languages, accounts, the identity, and the comparison of site addresses. The last
 * test uses no files and pins the encoded JSON byte for byte, so a change in field order or in
 * what is left out shows up there.
 */
#include "session/state.h"

#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session/seal.h"
#include "support/matchers.h"
#include "support/run_dir.h"

namespace tevako::session {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::HasMessage;
using testing::IsOk;

class StateTest : public testing::RunDirTest {
 protected:
  // A failed Load is recorded as a test failure and an empty State is returned, so the test goes
  // on without reading a value that is not there.
  State loaded() {
    auto s = Load();
    EXPECT_THAT(s, IsOk());
    return s.ok() ? *s : State{};
  }
};

TEST_F(StateTest, NothingStoredLoadsTheDefaultAndSavesTheFixedKeys) {
  State s = loaded();
  EXPECT_EQ(s.Theme, "titanium");
  // With no file, Lang stays empty after loading, and Save then writes "zh". A file that exists
  // but lacks the field already loads as "zh", as the test of older files shows.
  EXPECT_EQ(s.Lang, "");
  EXPECT_THAT(s.Accounts, IsEmpty());
  EXPECT_THAT(s.Models, IsEmpty());
  ASSERT_THAT(Save(s), IsOk());
  // Empty lists are written as null, while unset optional fields, such as those of the identity,
  // are left out.
  EXPECT_EQ(tmp_.read("session.json"),
            "{\n"
            "  \"origin\": \"\",\n"
            "  \"token\": \"\",\n"
            "  \"username\": \"\",\n"
            "  \"theme\": \"titanium\",\n"
            "  \"model\": \"\",\n"
            "  \"perms\": null,\n"
            "  \"accounts\": null,\n"
            "  \"lang\": \"zh\"\n"
            "}");
}

TEST_F(StateTest, AFullStateRoundTripsWithSecretsSealed) {
  State s = EmptyState();
  s.Origin = "https://site.example";
  s.Token = "site-token";
  s.Username = "ann";
  s.Perms = {"page.edit"};
  s.IdentityAccess = "id-access";
  s.IdentityRefresh = "id-refresh";
  s.IdentityExpires = 1700000000;
  s.IdentityIDToken = "id-token";
  s.IdentitySub = "sub-1";
  s.DeleteAllow = true;
  s.Models = {LLM{"m1", "Qwen", "https://llm.example/v1", "qwen", "sk-secret", true, false, true, false, false,
                  false, 32000}};
  s.AgentModels = {{"接待", "m1"}};
  s.ExtTools = {"/opt/tool"};
  s.MCPServers = {MCPServer{"files", "https://mcp.example", {{"Authorization", "Bearer mcp-secret"}}}};
  // Remember copies the current login into Accounts, so the site token is stored in two places and
  // both copies must be sealed.
  s = s.Remember();
  ASSERT_THAT(Save(s), IsOk());

  std::string file = tmp_.read("session.json");
  // Even "mcp-secret" must not show, although it is only part of a header value, after "Bearer ".
  for (const char* secret : {"site-token", "id-access", "id-refresh", "id-token", "mcp-secret", "sk-secret"}) {
    EXPECT_THAT(file, Not(HasSubstr(secret)));
  }
  // The models go to models.bin alone; a second copy in session.json could disagree with it.
  EXPECT_THAT(file, Not(HasSubstr("\"models\"")));
  EXPECT_THAT(tmp_.read("models.bin"), Not(HasSubstr("sk-secret")));

  State back = loaded();
  EXPECT_EQ(back.Token, "site-token");
  EXPECT_EQ(back.IdentityIDToken, "id-token");
  EXPECT_EQ(back.IdentityExpires, 1700000000);
  ASSERT_EQ(back.Accounts.size(), 1u);
  EXPECT_EQ(back.Accounts[0].Token, "site-token");
  // Compares whole entries, tokens included, so this also shows that the sealed list opens to the
  // same values.
  EXPECT_EQ(back.Models, s.Models);
  EXPECT_EQ(back.MCPServers, s.MCPServers);
  EXPECT_EQ(back.AgentModels, s.AgentModels);
  EXPECT_TRUE(back.DeleteAllow);
}

TEST_F(StateTest, OlderFilesAreReadAsTheyAreAndSealedAtTheNextSave) {
  tmp_.write("session.json",
             R"({"origin":"https://a.example","token":"plain-tok","username":"u",
                 "models":[{"id":"m","name":"n","baseURL":"b","model":"x","token":"sk","text":true}],
                 "unknown":1})");
  ::chmod((tmp_ / "session.json").c_str(), 0644);
  // The unsealed token loads because text without the seal's prefix is passed through, and the
  // unknown key is ignored rather than refused.
  State s = loaded();
  EXPECT_EQ(s.Token, "plain-tok");
  EXPECT_EQ(s.Lang, "zh");
  ASSERT_EQ(s.Accounts.size(), 1u);  // the lone login becomes an account
  EXPECT_EQ(s.Accounts[0].Username, "u");
  EXPECT_THAT(s.Accounts[0].Perms, IsEmpty());
  ASSERT_EQ(s.Models.size(), 1u);  // no models.bin yet: the old list stays

  ASSERT_THAT(Save(s), IsOk());
  EXPECT_THAT(tmp_.read("session.json"), Not(HasSubstr("plain-tok")));
  // This save moves the list out of session.json into models.bin, from where the second load takes
  // it.
  EXPECT_THAT(tmp_.read("session.json"), Not(HasSubstr("models")));
  struct stat st{};
  ::stat((tmp_ / "session.json").c_str(), &st);
  // The file was set to 0644 above, so Save must tighten the mode and not keep the one it finds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  State again = loaded();
  EXPECT_EQ(again.Token, "plain-tok");
  EXPECT_EQ(again.Models, s.Models);
}

TEST_F(StateTest, LoadFailuresLeaveTheFilesAlone) {
  tmp_.write("session.json", "{not json");
  EXPECT_FALSE(Load().ok());
  // An unreadable file must not be replaced with a default state, which would lose the stored
  // login.
  EXPECT_EQ(tmp_.read("session.json"), "{not json");

  std::string sealed = *ProtectField("x");
  // Index 12 lies behind the seal's prefix, so the field still counts as sealed and must fail to
  // open rather than pass as plain text. Choosing between A and B makes sure that the character
  // really changes.
  sealed[12] = sealed[12] == 'A' ? 'B' : 'A';
  tmp_.write("session.json", R"({"token":")" + sealed + R"("})");
  EXPECT_FALSE(Load().ok());
}

TEST_F(StateTest, AModelFileThatCannotBeWrittenKeepsTheSessionFile) {
  tmp_.write("session.json", "{}");
  std::filesystem::create_directory(tmp_ / "models.bin");
  // A directory with something in it can be neither opened for writing nor replaced by a rename,
  // even by root, so writing models.bin is bound to fail.
  std::filesystem::create_directory(tmp_ / "models.bin" / "blocker");
  State s = EmptyState();
  s.Origin = "https://new.example";
  EXPECT_FALSE(Save(s).ok());
  // A save that fails on the models must not leave a new session beside the old list.
  EXPECT_EQ(tmp_.read("session.json"), "{}");
}

TEST(Normalize, ThemeAndLanguage) {
  // Names are matched exactly, without trimming or folding of case: "dark" is turned into
  // "linear", but "Dark" and " sage" count as unknown and give the default.
  EXPECT_EQ(NormalizeTheme("dark"), "linear");
  EXPECT_EQ(NormalizeTheme("Dark"), "titanium");
  EXPECT_EQ(NormalizeTheme("sage"), "sage");
  EXPECT_EQ(NormalizeTheme(" sage"), "titanium");
  EXPECT_EQ(NormalizeTheme(""), "titanium");
  EXPECT_EQ(NormalizeLang("en"), "en");
  EXPECT_EQ(NormalizeLang("EN"), "zh");
}

TEST(AccountHelpers, RememberDropAndIdentity) {
  State s;
  s.Origin = "https://a.example";
  s.Token = "t1";
  s.Username = "ann";
  s.Perms = {"p"};
  // Remember returns the changed state, so its result must be assigned. An account is told apart
  // by origin and user name: "bob" on the same origin becomes a second entry, while "ann" with a
  // new token later updates the first in place.
  s = s.Remember();
  s.Username = "bob";
  s = s.Remember();
  ASSERT_EQ(s.Accounts.size(), 2u);
  s.Username = "ann";
  s.Token = "t2";
  s.Perms = {};
  s = s.Remember();
  ASSERT_EQ(s.Accounts.size(), 2u);
  EXPECT_EQ(s.Accounts[0].Token, "t2");
  // The empty permissions replace the earlier {"p"}; they are not merged.
  EXPECT_THAT(s.Accounts[0].Perms, IsEmpty());

  // Only the entry of the current login, "ann", leaves the list; the origin and token in use stay
  // set.
  State dropped = s.DropCurrent();
  ASSERT_EQ(dropped.Accounts.size(), 1u);
  EXPECT_EQ(dropped.Accounts[0].Username, "bob");
  EXPECT_EQ(dropped.Origin, "https://a.example");
  EXPECT_EQ(dropped.Token, "t2");

  State id;
  id.LastIdentityName = "Old Name";
  id.IdentityAccess = " tok ";
  id.IdentitySub = " sub-9 ";
  id.IdentityEmail = "x@example.com";
  EXPECT_TRUE(id.IdentityLoggedIn());
  // The identity's values move to their Last fields, trimmed (" sub-9 " becomes "sub-9"). No
  // current name is set here, so the older LastIdentityName is kept and not blanked.
  State cleared = id.ClearIdentity();
  EXPECT_FALSE(cleared.IdentityLoggedIn());
  EXPECT_EQ(cleared.IdentitySub, "");
  EXPECT_EQ(cleared.LastIdentitySub, "sub-9");
  EXPECT_EQ(cleared.LastIdentityName, "Old Name");
  EXPECT_EQ(cleared.LastIdentityEmail, "x@example.com");
}

TEST(SiteHosts, DomainAndSameSite) {
  EXPECT_EQ(SiteDomainOf(" HTTPS://WWW.Shop.Example:8443/a/b?q=1#f "), "www.shop.example");
  EXPECT_EQ(SiteDomainOf("shop.example/path"), "shop.example");
  EXPECT_EQ(SiteDomainOf(""), "");
  EXPECT_TRUE(SameSiteHost("shop.example", "https://www.shop.example"));
  EXPECT_TRUE(SameSiteHost("shop.example", "www.cms.shop.example"));
  EXPECT_FALSE(SameSiteHost("shop.example", "cms.www.shop.example"));
  // Two empty hosts are no match, so two unset sites never count as the same one.
  EXPECT_FALSE(SameSiteHost("", ""));
}

TEST(SiteHosts, SameSiteOriginAlsoComparesSchemeAndPort) {
  struct Row {
    const char* a;
    const char* b;
    bool same;
  } rows[] = {
      {"https://shop.example", "https://www.shop.example", true},
      {"shop.example", "https://cms.shop.example:443/x", true},
      {"HTTP://shop.example:80", "http://www.shop.example", true},
      {"https://shop.example", "http://shop.example", false},
      {"https://shop.example", "https://shop.example:8443", false},
      {"http://127.0.0.1:4001", "http://127.0.0.1:4002", false},
      {"http://127.0.0.1:4001", "http://127.0.0.1:04001", true},
      {"https://shop.example:x", "https://shop.example:x", false},
      {"https://other.example", "https://shop.example", false},
  };
  // An address without a scheme counts as https, and a missing port as the scheme's default, so
  // "shop.example" matches port 443. Ports are compared as numbers ("04001" equals 4001), and one
  // that is not a number matches nothing, not even itself.
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " / " + r.b);
    EXPECT_EQ(SameSiteOrigin(r.a, r.b), r.same);
  }
}

// The stored forms, byte for byte: every field set, and the empty state.
TEST(StateFormTest, EveryFieldIsWrittenInItsPlaceAndReadBack) {
  State s;
  s.Origin = "https://a.example"; s.Token = "t"; s.Username = "u"; s.Theme = "sage"; s.Model = "m1";
  s.Perms = {"p1", "p2"}; s.Lang = "en";
  s.Accounts = {Account{"https://a.example", "t", "u", {"p1"}}, Account{"https://b.example", "t2", "v", {}}};
  s.IdentityAccess = "ia"; s.IdentityRefresh = "ir"; s.IdentityExpires = 1700000000; s.IdentitySub = "is";
  s.IdentityName = "名"; s.IdentityPicture = "ip"; s.IdentityEmail = "ie"; s.IdentityPhone = "ph"; s.IdentityIDToken = "it";
  s.LastIdentitySub = "ls"; s.LastIdentityName = "ln"; s.LastIdentityPicture = "lp"; s.LastIdentityEmail = "le";
  s.LastIdentityPhone = "lph"; s.LastSiteDomain = "a.example"; s.LastSiteUUID = "uu"; s.DeleteAllow = true;
  // The second model shows what is left out: false for paint, vector and off, and a max_context of
  // 0. False for text, image and video is still written.
  s.Models = {LLM{"m1", "Qwen", "https://llm.example/v1", "qwen", "sk", true, false, true, false, true, true, 32000},
              LLM{"m2", "B", "u", "x", "", false, true, false, true, false, false, 0}};
  // The entries are given out of order on purpose: the output sorts them by key, "a" before "接待",
  // so equal maps give equal text.
  s.OfficialOff = true; s.AgentModels = {{"接待", "m1"}, {"a", "m2"}}; s.ExtTools = {"/opt/tool"};
  s.MCPServers = {MCPServer{"files", "https://mcp.example", {{"Authorization", "Bearer x"}}}, MCPServer{"n", "u", {}}};
  // Tokens appear here in the clear and the models are included, so sealing and moving the list
  // out are not encodeState's work but must happen before the file is written.
  EXPECT_EQ(encodeState(s), R"json({
  "origin": "https://a.example",
  "token": "t",
  "username": "u",
  "theme": "sage",
  "model": "m1",
  "perms": [
    "p1",
    "p2"
  ],
  "accounts": [
    {
      "origin": "https://a.example",
      "token": "t",
      "username": "u",
      "perms": [
        "p1"
      ]
    },
    {
      "origin": "https://b.example",
      "token": "t2",
      "username": "v",
      "perms": null
    }
  ],
  "lang": "en",
  "identityAccess": "ia",
  "identityRefresh": "ir",
  "identityExpires": 1700000000,
  "identitySub": "is",
  "identityName": "名",
  "identityPicture": "ip",
  "identityEmail": "ie",
  "identityPhone": "ph",
  "identityIDToken": "it",
  "lastIdentitySub": "ls",
  "lastIdentityName": "ln",
  "lastIdentityPicture": "lp",
  "lastIdentityEmail": "le",
  "lastIdentityPhone": "lph",
  "lastSiteDomain": "a.example",
  "lastSiteUUID": "uu",
  "deleteAllow": true,
  "models": [
    {
      "id": "m1",
      "name": "Qwen",
      "baseURL": "https://llm.example/v1",
      "model": "qwen",
      "token": "sk",
      "text": true,
      "image": false,
      "paint": true,
      "video": false,
      "vector": true,
      "off": true,
      "max_context": 32000
    },
    {
      "id": "m2",
      "name": "B",
      "baseURL": "u",
      "model": "x",
      "token": "",
      "text": false,
      "image": true,
      "video": true
    }
  ],
  "officialOff": true,
  "agentModels": {
    "a": "m2",
    "接待": "m1"
  },
  "extTools": [
    "/opt/tool"
  ],
  "mcpServers": [
    {
      "name": "files",
      "url": "https://mcp.example",
      "headers": {
        "Authorization": "Bearer x"
      }
    },
    {
      "name": "n",
      "url": "u"
    }
  ]
})json");
  // No defaults are filled in at this level: theme and lang stay empty.
  EXPECT_EQ(encodeState(State{}), R"json({
  "origin": "",
  "token": "",
  "username": "",
  "theme": "",
  "model": "",
  "perms": null,
  "accounts": null,
  "lang": ""
})json");
  // The same fields are left out as above, but the text has no line breaks or spaces between them.
  EXPECT_EQ(llmsToJson(s.Models), R"json([{"id":"m1","name":"Qwen","baseURL":"https://llm.example/v1","model":"qwen","token":"sk","text":true,"image":false,"paint":true,"video":false,"vector":true,"off":true,"max_context":32000},{"id":"m2","name":"B","baseURL":"u","model":"x","token":"","text":false,"image":true,"video":true}])json");
  auto back = decodeState(encodeState(s));
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(back->Accounts.size(), 2u);
  EXPECT_EQ(back->Models, s.Models);
  EXPECT_EQ(back->MCPServers, s.MCPServers);
  EXPECT_EQ(back->AgentModels, s.AgentModels);
  EXPECT_EQ(back->IdentityExpires, 1700000000);
  EXPECT_EQ(back->LastSiteUUID, "uu");
  EXPECT_THAT(back->ExtTools, ElementsAre("/opt/tool"));
}

}  // namespace
}  // namespace tevako::session
