/*
 * Exercises the login client: PKCE values, the reading of JWTs and userinfo, token exchange,
 * refresh, profile enrichment and discovery. The fixture points the config's issuer at a fake
 * provider; a test scripts the reply there, calls the client, then checks the result or the
 * requests that the fake recorded. gtest builds a new fixture for each test, so a scripted reply
 * does not reach the next one. The proxy environment variables are the exception, as they belong
 * to the whole process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_idp.h"
#include "httpx/url.h"
#include "identity/client.h"
#include "support/matchers.h"

namespace tevako::identity {
namespace {

using ::testing::HasSubstr;
using testing::HasMessage;
using testing::IsOk;
using namespace std::chrono_literals;

const core::Context bg = core::Context::background();

TEST(Pkce, VerifierStateAndChallenge) {
  // 43 characters is what 32 bytes take in base64url without padding (256 bits / 6, rounded up),
  // and a SHA-256 digest has that size too. 24 bytes fill 32 characters exactly.
  auto p = pkce();
  ASSERT_THAT(p, IsOk());
  EXPECT_EQ(p->verifier.size(), 43u);
  EXPECT_EQ(p->challenge.size(), 43u);
  EXPECT_EQ(p->challenge, challengeOf(p->verifier));
  // Two calls must not agree, as the verifier has to be new for each login.
  EXPECT_NE(pkce()->verifier, p->verifier);
  EXPECT_EQ(randomURLToken(24)->size(), 32u);
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(challengeOf("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(InspectJWT, ReadsSubjectAndAudience) {
  struct Row {
    const char* name;
    std::string token;
    const char* error;  // "" for success
    bool aud;
  };
  // A wrong, missing or oddly typed aud is no error here: it clears audMatches and leaves the
  // decision to the caller. A missing sub is an error. The padded row ends after the payload,
  // without a third part, and is still read.
  const Row rows[] = {
      {"aud text", jwt(R"({"sub":"u","aud":"cms-quib"})"), "", true},
      {"aud array", jwt(R"({"sub":"u","aud":["x","cms-quib"]})"), "", true},
      {"aud other", jwt(R"({"sub":"u","aud":"x"})"), "", false},
      {"aud number", jwt(R"({"sub":"u","aud":7})"), "", false},
      {"no aud", jwt(R"({"sub":"u"})"), "", false},
      {"padded payload", "h." + core::base64Encode(R"({"sub":"u","aud":"cms-quib"})", core::Base64::kUrl), "", true},
      {"opaque", "opaque-token", "令牌格式不对", false},
      {"not base64", "h.!!!.s", "令牌无法解码", false},
      {"no sub", jwt(R"({"aud":"cms-quib"})"), "令牌缺少 sub", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = inspectJWT(row.token, "cms-quib");
    if (*row.error) {
      EXPECT_THAT(r, HasMessage(row.error));
    } else {
      ASSERT_THAT(r, IsOk());
      EXPECT_EQ(r->sub, "u");
      EXPECT_EQ(r->audMatches, row.aud);
    }
  }
  EXPECT_FALSE(inspectJWT(jwt(R"({"sub":"u","aud":""})"), "")->audMatches);
  // A payload that is valid JSON but not an object is an error.
  EXPECT_FALSE(inspectJWT(jwt(R"(["not an object"])"), "c").ok());
}

TEST(ParseUserInfo, FirstNonEmptyTrimmedTexts) {
  // The name is blank after trimming, so preferred_username is taken before nickname gets its
  // turn. The number in picture is not a text and leaves that field empty instead of failing the
  // whole parse.
  Profile p = parseUserInfo(R"({"sub":" s ","name":"  ","preferred_username":" pu ","nickname":"nn",
                                "picture":5,"email":"e@x","phone":" 139 "})");
  EXPECT_EQ(p, (Profile{"s", "pu", "", "e@x", "139"}));
  EXPECT_EQ(parseUserInfo("not json"), Profile{});
}

// Connects the client to the fake provider. The center's address ends in .invalid, a reserved name
// that does not resolve, so a request sent there by mistake would fail. The client ID cms-quib,
// which the tests rely on, is not set here and comes from the config's defaults.
class ExchangeTest : public ::testing::Test {
 protected:
  ExchangeTest() {
    client_.HTTP = trustingHTTP();
    cfg_.CenterBaseURL = "https://center.invalid";
    cfg_.Issuer = idp_.issuer();
    cfg_ = cfg_.Normalize();
  }
  // Scripts the token endpoint and calls exchange directly with a minimal form. The reply stays in
  // force for later calls in the same test, while the status returns to 200 unless the caller
  // names another.
  core::Result<Token> exchangeWith(std::string reply, int status = 200) {
    idp_.tokenReply = std::move(reply);
    idp_.tokenStatus = status;
    httpx::Query fields{{"grant_type", {"refresh_token"}}};
    return client_.exchange(bg, idp_.srv.url("/token"), fields, cfg_);
  }
  FakeIdp idp_;
  Client client_;
  center::Config cfg_;
};

TEST_F(ExchangeTest, TokenAcceptance) {
  const std::string idGood = jwt(R"({"sub":"from-id","aud":"cms-quib","name":"Id Name"})");
  struct Row {
    const char* name;
    std::string reply;
    const char* error;
    const char* sub;
  };
  // The access token is judged first. If it is opaque or has no sub, the ID token supplies the
  // identity; without an ID token the parse error of the access token stands. An access token with
  // a foreign aud is refused even beside a good ID token, so the fallback cannot hide a mismatch.
  const Row rows[] = {
      {"opaque access, ID token", R"({"access_token":"opaque","id_token":")" + idGood + R"("})", "", "from-id"},
      {"opaque access alone", R"({"access_token":"opaque"})", "令牌格式不对", ""},
      {"access aud wrong", R"({"access_token":")" + jwt(R"({"sub":"a","aud":"x"})") + R"(","id_token":")" + idGood + R"("})",
       "令牌 aud 不含本客户端，请检查 Client ID / Quib.ClientID", ""},
      {"access without sub", R"({"access_token":")" + jwt(R"({"aud":"cms-quib"})") + R"(","id_token":")" + idGood + R"("})",
       "", "from-id"},
      {"no access token", R"({"id_token":")" + idGood + R"("})", "换票结果缺少 access_token", ""},
      {"not json", "<html>", "JSON", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto t = exchangeWith(row.reply);
    if (*row.error) {
      EXPECT_THAT(t, HasMessage(HasSubstr(row.error)));
    } else {
      ASSERT_THAT(t, IsOk());
      EXPECT_EQ(t->Sub, row.sub);
      EXPECT_EQ(t->Profile.Sub, row.sub);
      EXPECT_EQ(t->Profile.Name, "Id Name");
    }
  }
  // On a failed status the provider's body becomes part of the message, with the outer blanks
  // trimmed.
  EXPECT_THAT(exchangeWith(R"( {"error":"invalid_grant"} )", 400), HasMessage(R"(换票失败: {"error":"invalid_grant"})"));
}

TEST_F(ExchangeTest, ExpiryAndOptionalTokens) {
  const std::string access = jwt(R"({"sub":"a","aud":"cms-quib"})");
  // A missing, zero or negative lifetime counts as 3600 seconds. The expiry is bracketed by clock
  // readings from before and after the call, so the time that the call takes does not matter.
  for (const char* expires : {"", R"(,"expires_in":0)", R"(,"expires_in":-5)"}) {
    SCOPED_TRACE(expires);
    auto before = core::systemClock().now();
    auto t = exchangeWith(R"({"access_token":")" + access + "\"" + expires + "}");
    ASSERT_THAT(t, IsOk());
    EXPECT_GE(t->Expiry, before + 3600s);
    EXPECT_LE(t->Expiry, core::systemClock().now() + 3600s);
    EXPECT_EQ(t->RefreshToken, "");
    EXPECT_EQ(t->IDToken, "");
  }
  // A lifetime past what a time can hold is a very long one, not an
  // overflow into the past (which would look expired at once).
  auto before = core::systemClock().now();
  // 100000000000 seconds are about 3170 years, while a 64-bit count of nanoseconds ends near 292
  // years. The check asks for more than 50 years and leaves the exact cap open.
  auto t = exchangeWith(R"({"access_token":")" + access + R"(","expires_in":100000000000})");
  ASSERT_THAT(t, IsOk());
  EXPECT_GT(t->Expiry, before + 24h * 365 * 50);
}

TEST_F(ExchangeTest, RefreshAndEnrich) {
  EXPECT_THAT(client_.Refresh(bg, "  ", cfg_), HasMessage("没有刷新令牌"));
  idp_.tokenReply = R"({"access_token":")" + jwt(R"({"sub":"a","aud":"cms-quib"})") + R"(","expires_in":60})";
  // The reply brings no new refresh token, and the result says so with an empty field. A caller
  // that wants to keep using rt-9 must carry it over itself.
  auto t = client_.Refresh(bg, " rt-9 ", cfg_);
  ASSERT_THAT(t, IsOk());
  EXPECT_EQ(t->RefreshToken, "");
  auto form = httpx::parseQuery(idp_.at("/token").back().body);
  EXPECT_EQ(httpx::firstValue(form, "refresh_token"), "rt-9");
  EXPECT_EQ(httpx::firstValue(form, "client_id"), "cms-quib");
  EXPECT_EQ(httpx::firstValue(form, "grant_type"), "refresh_token");

  Token stored;
  stored.AccessToken = "at";
  stored.Sub = "u1";
  // Enrichment writes into the token it is given, and the profile comes from the fake's userinfo
  // reply for u1.
  client_.EnrichProfile(bg, &stored, cfg_);
  EXPECT_EQ(stored.Profile.Picture, "https://pic.example/u1.png");
  EXPECT_EQ(stored.Profile.Sub, "u1");
  Token noSub;
  noSub.AccessToken = "at";
  client_.EnrichProfile(bg, &noSub, cfg_);
  EXPECT_EQ(noSub.Sub, "u1");  // filled from userinfo

  // Enrichment is best effort: a 401 from userinfo leaves the profile as it was, and a null token
  // is accepted. FetchUserInfo, called directly, reports the same failure as an error.
  idp_.userinfoStatus = 401;
  Token untouched = stored;
  untouched.Profile.Name = "Kept";
  client_.EnrichProfile(bg, &untouched, cfg_);
  EXPECT_EQ(untouched.Profile.Name, "Kept");
  client_.EnrichProfile(bg, nullptr, cfg_);
  EXPECT_THAT(client_.FetchUserInfo(bg, idp_.srv.url("/userinfo"), "at"), HasMessage(HasSubstr("UserInfo 失败: ")));
  EXPECT_THAT(client_.FetchUserInfo(bg, " ", "at"), HasMessage("缺少 UserInfo 地址或令牌"));
}

// Read in the clear, the discovery document could be rewritten on the way
// to name another token endpoint, and the refresh token would be posted
// there: an http issuer is refused unless it is this machine.
TEST_F(ExchangeTest, APlainHttpIssuerIsRefusedUnlessLoopback) {
  // The proxy answers any GET with a complete discovery document, so a request that did go out
  // would succeed and show up in its list. Routing through http_proxy also means that
  // idp.example.com need not resolve.
  tevako::testing::FakeServer proxy;
  proxy.on("GET", ".*", [](const auto&, auto& res) {
    res.set_content(R"({"authorization_endpoint":"https://attacker.invalid/auth",)"
                    R"("token_endpoint":"https://attacker.invalid/token"})",
                    "application/json");
  });
  ::setenv("http_proxy", proxy.baseUrl().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  center::Config cfg = cfg_;
  cfg.Issuer = "http://idp.example.com";
  auto refreshed = client_.Refresh(bg, "rt-9", cfg);
  auto discovered = client_.Discover(bg, "http://idp.example.com/");
  ::unsetenv("http_proxy");
  const std::string refusal = "Identity Issuer 必须是 https 地址（本机地址除外）: http://idp.example.com";
  EXPECT_THAT(refreshed, HasMessage(HasSubstr(refusal)));
  // Matched as a whole: the message names the issuer without the trailing slash that was passed
  // in.
  EXPECT_THAT(discovered, HasMessage(refusal));
  EXPECT_THAT(proxy.requests(), ::testing::IsEmpty());
  // This machine's own provider may speak plain http.
  EXPECT_THAT(client_.Discover(bg, idp_.issuer()), IsOk());
}

TEST_F(ExchangeTest, DiscoveryPathAndErrors) {
  // Blanks and trailing slashes both go before the well-known path is added. By the same trimming
  // a lone slash, below, becomes a missing issuer.
  ASSERT_THAT(client_.Discover(bg, " " + idp_.issuer() + "/// "), IsOk());
  EXPECT_EQ(idp_.srv.requests().back().target, "/.well-known/openid-configuration");
  EXPECT_THAT(client_.Discover(bg, " / "), HasMessage("缺少 Identity Issuer"));
  // Readable JSON that lacks token_endpoint; one of the two addresses is not enough.
  idp_.discovery = R"({"authorization_endpoint":"x"})";
  EXPECT_THAT(client_.Discover(bg, idp_.issuer()), HasMessage("Identity 发现缺少授权或换票地址"));
  EXPECT_THAT(client_.Discover(bg, idp_.issuer() + "/missing"), HasMessage(HasSubstr("Identity 发现失败: ")));
}

}  // namespace
}  // namespace tevako::identity
