/*
 * Checks the trade of an access code for a site session, and the cutting of a session URL down to
 * its origin. The exchange tests register a handler on a fake server, make the call, then look at
 * the result and at the requests the server recorded. Failures are told apart by their message,
 * and a reply with an error status must carry that status as well. Input or connections turned
 * down early are recognised by the absence of recorded requests.
 */
#include "cms/session_exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cms_test_util.h"
#include "httpx/status_error.h"
#include "support/matchers.h"

namespace tevako::cms {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tevako::testing::FakeServer;
using testing::HasMessage;
using testing::IsOk;

const core::Context bg = core::Context::background();

TEST(ExchangeQuibSession, TrimsAndSendsTheCodeWithoutAuthorization) {
  FakeServer srv(FakeServer::Scheme::kHttps);
  srv.on("POST", "/session/enter", [](const auto&, auto& res) {
    res.set_content(R"({"token":" tok ","expires_at":"soon","site_role":"owner","sub":"s","site_uuid":"u","display_name":"D"})",
                    "application/json");
  });
  auto r = ExchangeQuibSessionFallback(bg, "  " + srv.url("/session/enter") + "\n", " c0de ", trustingHTTP());
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->URL, srv.url("/session/enter"));
  EXPECT_EQ(r->Session.Token, " tok ");  // kept as the server wrote it
  EXPECT_EQ(r->Session.SiteRole, "owner");
  auto req = srv.requests().at(0);
  EXPECT_EQ(req.body, R"({"code":"c0de"})");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Authorization"), "");
}

TEST(ExchangeQuibSession, RefusalsAndBadReplies) {
  FakeServer srv;
  // `message` is looked for as a substring, so a parser's own detail may follow the fixed words. A
  // `status` of 0 marks a row with no reply to serve, which the loop passes over.
  struct Row {
    const char* name;
    int status;
    const char* body;
    const char* message;
  };
  const Row rows[] = {
      {"missing input", 0, "", ""},
      {"blank token", 200, R"({"token":"   "})", "会话未返回 token"},
      {"not json", 200, "<html>", "会话响应无法解析: "},
      {"msg only", 400, "{\"msg\":\" code used \"}\n", "code used"},
      {"error wins", 400, R"({"msg":"m","error":"e"})", "e"},
      {"plain text", 403, " forbidden ", "forbidden"},
      {"empty", 502, "", "502 Bad Gateway"},
  };
  for (const auto& row : rows) {
    if (row.status == 0) continue;
    SCOPED_TRACE(row.name);
    // The handler captures this by value and so owns its row. Registering "/s" again has to
    // replace the previous reply, or later rows would be judged against the first one.
    Row copy = row;
    srv.on("POST", "/s", [copy](const auto&, auto& res) {
      res.status = copy.status;
      res.set_content(copy.body, "application/json");
    });
    auto r = ExchangeQuibSession(bg, srv.url("/s"), "c", trustingHTTP());
    EXPECT_THAT(r, HasMessage(HasSubstr(row.message)));
    if (row.status >= 300) {
      ASSERT_FALSE(r.ok());
      ASSERT_NE(httpx::asStatusError(r.error()), nullptr);
      EXPECT_EQ(httpx::asStatusError(r.error())->Status, row.status);
    }
  }
  size_t sent = srv.requests().size();
  // Blank input is turned down before anything is sent, so the count taken above must not move.
  EXPECT_THAT(ExchangeQuibSession(bg, "  ", "c"), HasMessage("缺少会话入口"));
  EXPECT_THAT(ExchangeQuibSession(bg, srv.url("/s"), " "), HasMessage("缺少访问码"));
  EXPECT_EQ(srv.requests().size(), sent);
}

TEST(ExchangeQuibSession, AnUnverifiedCertificateIsNotRetriedOverHttp) {
  FakeServer secure(FakeServer::Scheme::kHttps);
  FakeServer plain;
  secure.on("POST", "/s", [](const auto&, auto& res) { res.set_content(R"({"token":"t"})", "application/json"); });
  // No trust in the test CA: the certificate does not verify.
  auto r = ExchangeQuibSessionFallback(bg, secure.url("/s"), "c");
  // The handshake fails before a request is read, so the token this server would hand out is never
  // reached.
  EXPECT_THAT(r, HasMessage(HasSubstr("SSL")));
  EXPECT_THAT(secure.requests(), IsEmpty());
  EXPECT_THAT(plain.requests(), IsEmpty());
}

TEST(OriginFromSessionURL, SchemeAndHostOnly) {
  // The scheme comes out in lower case, the host keeps its capitals and the port stays. A relative
  // or ftp URL gives an empty string rather than an error.
  EXPECT_EQ(OriginFromSessionURL(" HTTPS://Site.example:8443/enter?code=1 "), "https://Site.example:8443");
  EXPECT_EQ(OriginFromSessionURL("/enter"), "");
  EXPECT_EQ(OriginFromSessionURL("ftp://site.example/x"), "");
  EXPECT_EQ(OriginFromSessionURL(""), "");
}

}  // namespace
}  // namespace tevako::cms
