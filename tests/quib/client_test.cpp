/*
 * Runs the client against a fake server and checks both sides of each exchange: what the call
 * returns, and what the server recorded as the request. Tests script their routes first, with
 * reply or srv.on, then call through a client made by clientOf. A later route wins over an earlier
 * one that matches the same request, so an answer can be replaced halfway through a test. The
 * request list grows over a whole test, which is why checks read its back() or compare sizes, and
 * an empty list shows that a call was refused before anything was sent.
 */
#include "quib/client.h"

#include <functional>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/gate.h"
#include "support/matchers.h"

namespace tevako::quib {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevako::testing::FakeServer;
using testing::ErrorIs;
using testing::HasMessage;
using testing::IsOk;

const core::Context bg = core::Context::background();

// The extra slashes on the address and the spaces round the token are deliberate: targets such as
// "/api/v1/quib/sites/s1" and the header "Bearer id-token" come out as expected only if the client
// strips them. An empty token therefore arrives as two spaces and must still count as none. The
// HTTP client is rebuilt from its own settings with the test CA added, so that the https servers
// are accepted too.
Client clientOf(const FakeServer& srv, std::string token = "id-token") {
  Client c = New(srv.baseUrl() + "//");
  httpx::Settings s = c.HTTP.settings();
  s.caFile = tevako::testing::testCa().caCertPath;
  c.HTTP = httpx::Client(s);
  return c.WithToken(" " + token + " ");
}

void reply(FakeServer& srv, const char* method, const char* path, int status, std::string body,
           std::string type = "application/json") {
  // The handler captures by value because it runs after reply has returned, when the parameters
  // are gone.
  srv.on(method, path, [=](const auto&, auto& res) {
    res.status = status;
    res.set_content(body, type);
  });
}

TEST(Client, CallsThatNeedATokenSendNothingWithoutOne) {
  FakeServer srv;
  Client c = clientOf(srv, "");
  // Results that carry a value are cut down to their status, so one loop can check both kinds of
  // call.
  std::vector<std::pair<const char*, std::function<core::Status()>>> calls = {
      {"ListSites", [&] { return core::Status(c.ListSites(bg).error()); }},
      {"GetSite", [&] { return core::Status(c.GetSite(bg, "s").error()); }},
      {"UpdateSite", [&] { return core::Status(c.UpdateSite(bg, "s", "n", "").error()); }},
      {"DeleteSite", [&] { return c.DeleteSite(bg, "s"); }},
      {"CreateAccessCode", [&] { return core::Status(c.CreateAccessCode(bg, "s").error()); }},
      {"ListMembers", [&] { return core::Status(c.ListMembers(bg, "s").error()); }},
      {"InviteMember", [&] { return core::Status(c.InviteMember(bg, "s", "u").error()); }},
      {"RemoveMember", [&] { return c.RemoveMember(bg, "s", "u"); }},
      {"Transfer", [&] { return core::Status(c.Transfer(bg, "s", "u").error()); }},
      {"GetOrgMemberLlmKey", [&] { return core::Status(c.GetOrgMemberLlmKey(bg, "").error()); }},
      {"IdentityProfiles", [&] { return core::Status(c.IdentityProfiles(bg, {"a"}).error()); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    core::Status st = call();
    EXPECT_THAT(st, HasMessage("尚未登录 Identity"));
    // Stops the test if a call succeeded, since the next line reads the error.
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(Unauthorized(st.error()));
  }
  // Claim needs both credentials: this client has neither, the next has a token but no site key,
  // and both get the same message.
  EXPECT_THAT(c.Claim(bg, "s"), HasMessage("claim 须同时提供 Identity 与站点管理密钥"));
  EXPECT_THAT(clientOf(srv).Claim(bg, "s"), HasMessage("claim 须同时提供 Identity 与站点管理密钥"));
  EXPECT_THAT(srv.requests(), IsEmpty());

  // The release check works without a token. The size is above 4294967295, the largest 32-bit
  // value, so a narrower field would not hold it.
  reply(srv, "GET", "/api/v1/quib-release/check", 200, R"({"data":{"has_update":true,"latest_version":"1.2.0","size_bytes":12345678901}})");
  auto check = c.CheckRelease(bg, " 1.1 beta ");
  ASSERT_THAT(check, IsOk());
  EXPECT_TRUE(check->HasUpdate);
  EXPECT_EQ(check->SizeBytes, 12345678901);
  ASSERT_EQ(srv.requests().size(), 1u);
  // The version is trimmed at its ends, and the space left inside becomes "+", as it is a query
  // value; in a path the client writes "%20" instead.
  EXPECT_EQ(srv.requests()[0].target, "/api/v1/quib-release/check?current_version=1.1+beta");
  EXPECT_EQ(srv.requests()[0].header("Authorization"), "");
}

TEST(Client, EnvelopesAndRefusals) {
  FakeServer srv(FakeServer::Scheme::kHttps);
  Client c = clientOf(srv);
  // A null "data" where a list is expected reads as an empty list, not as an error.
  reply(srv, "GET", "/api/v1/quib/sites", 200, R"({"data":null,"msg":"ok"})");
  auto none = c.ListSites(bg);
  ASSERT_THAT(none, IsOk());
  EXPECT_THAT(*none, IsEmpty());
  // A 200 with no body at all also counts as success.
  reply(srv, "GET", "/api/v1/quib/sites/s1", 200, "");
  ASSERT_THAT(c.GetSite(bg, "s1"), IsOk());

  // The message of a refusal is the trimmed "msg" of the reply. With an empty body it falls back
  // to the status line, "502 Bad Gateway", and an error built from a bare 502 gives just the
  // number.
  reply(srv, "GET", "/api/v1/quib/sites/gone", 404, R"({"msg":"  no such site \n"})");
  auto gone = c.GetSite(bg, "gone");
  EXPECT_THAT(gone, HasMessage("no such site"));
  EXPECT_EQ(gone.error().as<APIError>()->Status, 404);
  reply(srv, "GET", "/api/v1/quib/sites/bad", 502, "");
  EXPECT_THAT(c.GetSite(bg, "bad"), HasMessage("502 Bad Gateway"));
  // A 200 whose record cannot be read is still an error: here uuid is a number where a string is
  // expected.
  reply(srv, "GET", "/api/v1/quib/sites/odd", 200, R"({"data":{"uuid":7}})");
  EXPECT_THAT(c.GetSite(bg, "odd"), HasMessage(::testing::StartsWith("响应无法解析: ")));
  EXPECT_EQ(apiError({502, ""}).message(), "请求失败 502");

  reply(srv, "POST", "/api/v1/quib/sites/s1/access-codes", 409, R"({"msg":"not ready"})");
  auto code = c.CreateAccessCode(bg, "s1");
  ASSERT_FALSE(code.ok());
  // This one 409 satisfies both predicates, and wrapping the error with a prefix must not hide its
  // status from them. An error that never came from a reply, like the plain one below, matches
  // neither a status nor a predicate.
  EXPECT_TRUE(NotRegistered(code.error()));
  EXPECT_TRUE(Conflict(code.error().wrap("entering: ")));
  EXPECT_FALSE(Unauthorized(code.error()));
  EXPECT_FALSE(Conflict(core::Error("plain")));
}

TEST(Client, RecordsWithNullsAndRequestShapes) {
  FakeServer srv;
  Client c = clientOf(srv).WithSiteKey(" mk ");
  // Null members read as empty strings, so callers need not tell null from missing.
  reply(srv, "GET", "/api/v1/quib/sites", 200,
        R"({"data":[{"uuid":"s1","domain":"d.example","display_name":"D","label":"",
                     "owner_sub":null,"organization_uuid":"o1","my_role":"owner","initialized":true,
                     "cms_client_uuid":null,"install_key":null,"created":"c","updated":null}],"msg":""})");
  auto sites = c.ListSites(bg);
  ASSERT_THAT(sites, IsOk());
  ASSERT_EQ(sites->size(), 1u);
  EXPECT_EQ(sites->at(0).OwnerSub, "");
  EXPECT_EQ(sites->at(0).MyRole, "owner");
  EXPECT_TRUE(sites->at(0).Initialized);
  auto req = srv.requests().back();
  EXPECT_EQ(req.header("Authorization"), "Bearer id-token");
  EXPECT_EQ(req.header("X-Quib-Site-Key"), "mk");

  // From here on this catch-all answers with an empty record, so the checks below are about the
  // requests alone.
  srv.on("*", "/api/v1/quib/.*", [](const auto&, auto& res) { res.set_content(R"({"data":{}})", "application/json"); });
  // The id is escaped as a path segment; a bare "?" would start the query and cut the path short.
  // An empty name or label is left out of the body rather than sent as "", so with both empty the
  // body is "{}".
  ASSERT_THAT(c.UpdateSite(bg, "a b?", "Name", ""), IsOk());
  EXPECT_EQ(srv.requests().back().target, "/api/v1/quib/sites/a%20b%3F");
  EXPECT_EQ(srv.requests().back().method, "PATCH");
  EXPECT_EQ(srv.requests().back().body, R"({"display_name":"Name"})");
  ASSERT_THAT(c.UpdateSite(bg, " s1 ", "", ""), IsOk());
  EXPECT_EQ(srv.requests().back().target, "/api/v1/quib/sites/s1");
  EXPECT_EQ(srv.requests().back().body, "{}");
  ASSERT_THAT(c.RemoveMember(bg, "s1", "sub x"), IsOk());
  EXPECT_EQ(srv.requests().back().target, "/api/v1/quib/sites/s1/members/sub%20x");
  ASSERT_THAT(c.Transfer(bg, "s1", " new "), IsOk());
  EXPECT_EQ(srv.requests().back().body, R"({"new_owner_sub":"new"})");
  ASSERT_THAT(c.Claim(bg, "s1"), IsOk());
  EXPECT_EQ(srv.requests().back().body, "{}");
  // With a token set, the blank id is what gets refused. In the first test an empty id without a
  // token gave the login message, so the token is checked first.
  EXPECT_THAT(c.GetOrgMemberLlmKey(bg, "  "), HasMessage("缺少组织编号"));

  // No ids means an empty success without a request, hence the same count before and after.
  size_t before = srv.requests().size();
  auto none = c.IdentityProfiles(bg, {});
  ASSERT_THAT(none, IsOk());
  EXPECT_EQ(srv.requests().size(), before);
  srv.on("GET", "/api/v1/quib/identity-profiles", [](const auto&, auto& res) {
    res.set_content(R"({"data":[{"sub":"b","name":"Bee"}]})", "application/json");
  });
  // The blank id is dropped and each other one becomes its own "subs" parameter. The "&" must be
  // escaped, or "a&c" would split into two parameters.
  auto profiles = c.IdentityProfiles(bg, {"b", "  ", "a&c"});
  ASSERT_THAT(profiles, IsOk());
  EXPECT_EQ(profiles->at(0).Name, "Bee");
  EXPECT_EQ(srv.requests().back().target, "/api/v1/quib/identity-profiles?subs=b&subs=a%26c");
}

// Within a record the values all differ, so two fields read into each other's place change the
// joined string. A new field needs its own distinct value in both the reply and the expected
// string.
TEST(Client, EveryFieldOfEachRecordIsReadIntoItsPlace) {
  FakeServer srv;
  Client c = clientOf(srv);
  reply(srv, "GET", "/api/v1/quib/sites/s1", 200,
        R"({"data":{"uuid":"s1","domain":"d","display_name":"D","label":"L","owner_sub":"o",
                    "organization_uuid":"g","my_role":"member","initialized":true,
                    "cms_client_uuid":"c","install_key":"k","created":"t1","updated":"t2"}})");
  reply(srv, "POST", "/api/v1/quib/sites/s1/access-codes", 200,
        R"({"data":{"code":"AC","session_url":"https://s/","expires_at":"t3"}})");
  reply(srv, "GET", "/api/v1/quib/sites/s1/members", 200,
        R"({"data":[{"sub":"m","role":"admin","created_by":"o","created_at":"t4"}]})");
  reply(srv, "GET", "/api/v1/quib/orgs/g/llm/key", 200,
        R"({"data":{"organization_uuid":"g","member_uuid":"mu","key_uuid":"ku","llm_api_key":"sk",
                    "llm_base_url":"https://llm/"}})");
  reply(srv, "GET", "/api/v1/quib/identity-profiles", 200,
        R"({"data":[{"sub":"m","name":"N","picture":"p","email":"e","phone":"ph","updated":"t5"}]})");
  // HAS_UPDATE is in capitals on purpose: member names are matched without regard to case.
  reply(srv, "GET", "/api/v1/quib-release/check", 200,
        R"({"data":{"HAS_UPDATE":true,"latest_version":"2","filename":"f","package_hash":"h","size_bytes":7}})");

  auto site = c.GetSite(bg, "s1");
  ASSERT_THAT(site, IsOk());
  EXPECT_EQ(fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", site->UUID, site->Domain, site->DisplayName,
                        site->Label, site->OwnerSub, site->OrganizationUUID, site->MyRole, site->Initialized,
                        site->CmsClientUUID, site->InstallKey, site->Created, site->Updated),
            "s1|d|D|L|o|g|member|true|c|k|t1|t2");
  auto code = c.CreateAccessCode(bg, "s1");
  ASSERT_THAT(code, IsOk());
  EXPECT_EQ(code->Code + "|" + code->SessionURL + "|" + code->ExpiresAt, "AC|https://s/|t3");
  auto members = c.ListMembers(bg, "s1");
  ASSERT_THAT(members, IsOk());
  ASSERT_EQ(members->size(), 1u);
  const Member& m = members->at(0);
  EXPECT_EQ(m.Sub + "|" + m.Role + "|" + m.CreatedBy + "|" + m.CreatedAt, "m|admin|o|t4");
  auto key = c.GetOrgMemberLlmKey(bg, "g");
  ASSERT_THAT(key, IsOk());
  EXPECT_EQ(key->OrganizationUUID + "|" + key->MemberUUID + "|" + key->KeyUUID + "|" + key->LlmAPIKey + "|" +
                key->LlmBaseURL,
            "g|mu|ku|sk|https://llm/");
  auto profiles = c.IdentityProfiles(bg, {"m"});
  ASSERT_THAT(profiles, IsOk());
  ASSERT_EQ(profiles->size(), 1u);
  const Profile& p = profiles->at(0);
  EXPECT_EQ(p.Sub + "|" + p.Name + "|" + p.Picture + "|" + p.Email + "|" + p.Phone + "|" + p.Updated,
            "m|N|p|e|ph|t5");
  auto check = c.CheckRelease(bg, "1");
  ASSERT_THAT(check, IsOk());
  EXPECT_EQ(fmt::format("{}|{}|{}|{}|{}", check->HasUpdate, check->LatestVersion, check->Filename,
                        check->PackageHash, check->SizeBytes),
            "true|2|f|h|7");

  // A member of the wrong type fails the reply, naming the member.
  reply(srv, "GET", "/api/v1/quib/sites/s1", 200, R"({"data":{"uuid":"s1","initialized":"yes"}})");
  EXPECT_THAT(c.GetSite(bg, "s1"), HasMessage(::testing::AllOf(::testing::HasSubstr("响应无法解析"),
                                                               ::testing::HasSubstr("initialized"))));
}

TEST(Client, ReleaseDownloads) {
  FakeServer srv(FakeServer::Scheme::kHttps);
  Client c = clientOf(srv).WithSiteKey("mk");
  // The returned hash is this header trimmed and put in lower case, so callers can compare it with
  // a lower-case digest directly.
  srv.on("GET", "/api/v1/quib-release/packages/.*", [](const auto&, auto& res) {
    res.set_header("X-Package-SHA256", "  ABCDEF0123  ");
    res.set_content(std::string(300000, 'p'), "application/octet-stream");
  });
  std::string got;
  // The body may come in any number of chunks, so the sink has to append.
  auto hash = c.DownloadReleaseVersion(bg, " 2.0+1 ", [&](std::string_view chunk) {
    got.append(chunk);
    return core::Status();
  });
  ASSERT_THAT(hash, IsOk());
  EXPECT_EQ(*hash, "abcdef0123");
  EXPECT_EQ(got, std::string(300000, 'p'));
  // In a path "+" stands for itself and stays as it is; only the blanks at the ends are dropped.
  EXPECT_EQ(srv.requests().back().target, "/api/v1/quib-release/packages/2.0+1");
  // The client holds both a token and a site key, yet the download carries neither.
  EXPECT_EQ(srv.requests().back().header("Authorization"), "");
  EXPECT_EQ(srv.requests().back().header("X-Quib-Site-Key"), "");

  // A refusal that is not JSON gives its trimmed text as the message.
  reply(srv, "GET", "/api/v1/quib-release/latest", 403, " not for you ", "text/plain");
  auto refused = c.DownloadReleaseLatest(bg, [](std::string_view) { return core::Status(); });
  EXPECT_THAT(refused, HasMessage("not for you"));
  EXPECT_EQ(refused.error().as<APIError>()->Status, 403);

  EXPECT_THAT(c.DownloadReleaseVersion(bg, " ", [](std::string_view) { return core::Status(); }),
              HasMessage("缺少版本号"));
  // An empty callback is refused with an error instead of being called.
  EXPECT_THAT(c.DownloadReleaseLatest(bg, nullptr), HasMessage("缺少下载目标"));
  // The order of the checks shows here: without a token the login message comes first, although
  // the address is missing too. Only with a token is the blank address reported.
  EXPECT_THAT(New("").ListSites(bg), HasMessage("尚未登录 Identity"));
  EXPECT_THAT(New(" ").WithToken("t").ListSites(bg), HasMessage("缺少中心地址"));
}

// A release is far larger than any call: its download is not bound by the
// client's own limit, which would cut it off half-way.
TEST(Client, AReleaseDownloadOutlastsTheCallLimit) {
  FakeServer srv;
  Client c = clientOf(srv);
  // Kept short because the test waits this limit out once, in the check call.
  c.HTTP = c.HTTP.withTimeout(std::chrono::milliseconds(300));
  // The download sends its first byte, then the rest only once the gate is
  // open; the test opens it when a call with the same limit, started after
  // that first byte arrived, has been cut off by the limit.
  auto firstByte = std::make_shared<tevako::testing::Gate>();
  auto gate = std::make_shared<tevako::testing::Gate>();
  // Holds the gate by value, so the server's handlers share its ownership. The 20 seconds are a
  // bound for a failing run, which then ends instead of hanging.
  auto waitOpen = [gate] { return gate->wait(std::chrono::seconds(20)); };
  srv.on("GET", "/api/v1/quib-release/latest", [waitOpen](const auto&, httplib::Response& res) {
    // The offset is the number of bytes sent so far. At 0 one byte goes out; at 1 the provider
    // waits for the gate and sends seven more; at 8 it is done, which makes the eight bytes
    // checked below. If the wait runs out, the stream ends after one byte and that check fails.
    res.set_chunked_content_provider("application/octet-stream", [waitOpen](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("p", 1);
      if (offset >= 8 || !waitOpen()) {
        sink.done();
        return true;
      }
      return sink.write("ppppppp", 7);
    });
  });
  // Waits on the same gate, which opens only after this call has failed, so the call cannot be
  // answered within its limit.
  srv.on("GET", "/api/v1/quib-release/check", [waitOpen](const auto&, httplib::Response& res) {
    waitOpen();
    res.set_content(R"({"data":{}})", "application/json");
  });
  // The main thread is busy inside the download, so the call that must time out needs a thread of
  // its own.
  std::thread opener([&] {
    if (!firstByte->wait(std::chrono::seconds(20))) return;
    EXPECT_THAT(c.CheckRelease(bg, "1"), ErrorIs(core::kDeadlineExceeded));
    gate->open();
  });
  std::string got;
  auto hash = c.DownloadReleaseLatest(bg, [&](std::string_view chunk) {
    got.append(chunk);
    firstByte->open();
    return core::Status();
  });
  // Must come before the ASSERT below: a failed ASSERT returns from the test, and destroying a
  // thread not yet joined ends the whole program.
  opener.join();
  ASSERT_THAT(hash, IsOk());
  EXPECT_EQ(got, "pppppppp");
}

// curl resolves "." and ".." in a path: removing the member ".." went out
// as DELETE /api/v1/quib/sites/s/, a call on the site itself.
TEST(Client, AnIdOfDotsReachesNoOtherResource) {
  FakeServer srv;
  // Answers any DELETE with success, so a request that slipped through would both be recorded and
  // make ok() true.
  srv.on("DELETE", ".*", [](const auto&, auto& res) { res.set_content(R"({"code":0})", "application/json"); });
  Client c = clientOf(srv);
  EXPECT_FALSE(c.RemoveMember(bg, "s", "..").ok());
  EXPECT_FALSE(c.RemoveMember(bg, "..", "u").ok());
  EXPECT_FALSE(c.DeleteSite(bg, ".").ok());
  EXPECT_THAT(srv.requests(), IsEmpty());
}

// A management token or site key holding a line break adds no header of
// its own: nothing is sent.
TEST(Client, ATokenWithALineBreakSendsNothing) {
  FakeServer srv;
  srv.on("*", ".*", [](const auto&, auto& res) { res.set_content(R"({"data":[]})", "application/json"); });
  // The break sits in the middle because the client trims both ends. The message names the header
  // at fault, which tells the two cases apart.
  EXPECT_THAT(clientOf(srv, "abc\r\nX-Injected: yes").ListSites(bg),
              HasMessage(::testing::HasSubstr("请求头 Authorization 含有控制字符")));
  EXPECT_THAT(clientOf(srv).WithSiteKey("k\nX-Injected: yes").ListSites(bg),
              HasMessage(::testing::HasSubstr("请求头 X-Quib-Site-Key 含有控制字符")));
  EXPECT_THAT(srv.requests(), IsEmpty());
}

// An id holding "/" is escaped as one segment ("a%2F..%2F.."), which a
// server that decodes "%2F" before routing reads as "a/../..": such ids are
// refused before anything is sent, like "." and "..".
TEST(Client, AnIdWithASlashIsRefusedBeforeAnyRequest) {
  FakeServer srv;
  srv.on("*", ".*", [](const auto&, auto& res) { res.set_content(R"({"code":0})", "application/json"); });
  Client c = clientOf(srv);
  const std::string site = "站点 ID 无效：不能含有 \"/\"，也不能是 \".\" 或 \"..\"";
  const std::string member = "成员 ID 无效：不能含有 \"/\"，也不能是 \".\" 或 \"..\"";
  std::vector<std::pair<const char*, std::function<core::Status()>>> calls = {
      {"member with dots", [&] { return c.RemoveMember(bg, "s", "a/../.."); }},
      {"member with a slash", [&] { return c.RemoveMember(bg, "s", "a/b"); }},
      {"member of dots", [&] { return c.RemoveMember(bg, "s", ".."); }},
      {"site with dots", [&] { return c.DeleteSite(bg, "a/../.."); }},
      {"site with a slash", [&] { return core::Status(c.GetSite(bg, "x/members").error()); }},
      {"site of a member", [&] { return c.RemoveMember(bg, "s/../t", "u"); }},
      {"org", [&] { return core::Status(c.GetOrgMemberLlmKey(bg, "o/../../sites").error()); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    core::Status st = call();
    // The label picks the expected message, so its first word matters when a case is added. "site
    // of a member" begins with "site" because the bad id there is the site's, although the call is
    // RemoveMember.
    std::string_view n = name;
    EXPECT_THAT(st, HasMessage(n.starts_with("member") ? member
                               : n == "org"             ? "组织 ID 无效：不能含有 \"/\"，也不能是 \".\" 或 \"..\""
                                                        : site));
  }
  EXPECT_THAT(srv.requests(), IsEmpty());
}

}  // namespace
}  // namespace tevako::quib
