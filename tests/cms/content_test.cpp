/*
 * Tests the CMS client's calls for pages, materials, documents, visitor places and site moves.
 * Local servers give canned replies, and the tests compare the requests they recorded and the
 * values decoded from the replies. Along the way they fix three rules: an id goes into the path as
 * one escaped segment, the token stays with the site's own server, and a site move's done flag is
 * worked out from its two status words.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cms/client.h"
#include "cms_test_util.h"
#include "core/json.h"
#include "httpx/status_error.h"
#include "support/matchers.h"

namespace tevako::cms {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tevako::testing::FakeServer;
using testing::HasMessage;
using testing::IsOk;

const core::Context bg = core::Context::background();
constexpr const char* kPage =
    R"({"uuid":"u1","title":"Home","path":"/","content":"<p>x</p>","meta":["a"],"updated":"2024-05-01T08:00:00+08:00"})";

// Answers any pages call with the same page, so that the tests can look at what was sent.
class PagesTest : public ::testing::Test {
 protected:
  PagesTest() {
    srv_.on("*", "/api/pages.*", [](const auto&, auto& res) { res.set_content(kPage, "application/json"); });
  }
  std::string lastBody() { return srv_.requests().back().body; }
  // Must stay above c_, which is built from it, because members are initialised in the order of
  // declaration.
  FakeServer srv_{FakeServer::Scheme::kHttps};
  Client c_ = clientOf(srv_);
};

TEST_F(PagesTest, BodiesLeaveOutWhatIsEmpty) {
  // An empty title or path is left out, while content and meta are sent even when empty.
  auto saved = c_.SavePage(bg, "u1", "", "", "<p>x</p>", {});
  ASSERT_THAT(saved, IsOk());
  EXPECT_EQ(saved->Meta, std::vector<std::string>{"a"});
  // Both sides are the same instant: 08:00 at +08:00 is 00:00 UTC.
  EXPECT_EQ(core::unixNanos(saved->Updated), core::unixNanos(*core::parseRFC3339("2024-05-01T00:00:00Z")));
  EXPECT_EQ(lastBody(), R"({"content":"\u003cp\u003ex\u003c/p\u003e","meta":[]})");
  ASSERT_THAT(c_.SavePage(bg, "u1", "T", "/t", "", {"k", "v"}), IsOk());
  EXPECT_EQ(lastBody(), R"({"title":"T","path":"/t","content":"","meta":["k","v"]})");
  // Unlike a save, a rename sends the title even when it is empty.
  ASSERT_THAT(c_.RenamePage(bg, "u1", ""), IsOk());
  EXPECT_EQ(lastBody(), R"({"title":""})");
  ASSERT_THAT(c_.CreatePage(bg, "", "/new"), IsOk());
  EXPECT_EQ(lastBody(), R"({"path":"/new"})");
  EXPECT_EQ(srv_.requests().back().method, "POST");
}

TEST_F(PagesTest, IdsAreEscapedAsOnePathSegment) {
  // The blank, ? and # become %20, %3F and %23; the last two would otherwise start a query or a
  // fragment.
  ASSERT_THAT(c_.GetPage(bg, "a b?c#"), IsOk());
  EXPECT_EQ(srv_.requests().back().target, "/api/pages/a%20b%3Fc%23/detail");
  // An id holding "/" would be read as several segments by a server that
  // decodes "%2F" first: it is refused before anything is sent.
  const size_t sent = srv_.requests().size();
  EXPECT_THAT(c_.DeletePage(bg, "../x"), HasMessage("页面 ID 无效：不能含有 \"/\"，也不能是 \".\" 或 \"..\""));
  EXPECT_THAT(c_.GetPage(bg, "a/b"), HasMessage("页面 ID 无效：不能含有 \"/\"，也不能是 \".\" 或 \"..\""));
  EXPECT_THAT(c_.DeleteDocument(bg, "d/../.."), HasMessage("文档 ID 无效：不能含有 \"/\"，也不能是 \".\" 或 \"..\""));
  EXPECT_EQ(srv_.requests().size(), sent);
}

TEST_F(PagesTest, ATimeInAnotherFormFailsToDecode) {
  srv_.on("GET", "/api/pages/u1/detail", [](const auto&, auto& res) {
    // Has a blank in place of the T and no seconds or offset, so it is not an RFC 3339 time.
    res.set_content(R"({"uuid":"u1","updated":"2024-05-01 08:00"})", "application/json");
  });
  EXPECT_THAT(c_.GetPage(bg, "u1"), HasMessage(HasSubstr("字段 \"updated\"")));
}

TEST(MaterialBody, DownloadsFromTheRightPlaceWithTheTokenOnlyAtHome) {
  FakeServer site;
  FakeServer cdn;
  // The reply repeats the path, so the body shows which address was fetched.
  for (auto* s : {&site, &cdn})
    s->on("GET", ".*", [](const httplib::Request& req, auto& res) { res.set_content("bytes:" + req.path, "image/png"); });
  Client c = clientOf(site);
  struct Row {
    std::string access;
    FakeServer* server;
    std::string path;
    bool token;
  };
  // Paths under /api and /static are used as they stand, the other relative one gets /api in
  // front, and a full address is fetched as given. That one lies on another server, so it goes
  // without the token.
  const Row rows[] = {
      {"/api/materials/m1/file", &site, "/api/materials/m1/file", true},
      {"/static/img/a.png", &site, "/static/img/a.png", true},
      {"/materials/m2/raw", &site, "/api/materials/m2/raw", true},
      {cdn.url("/cdn/b.png"), &cdn, "/cdn/b.png", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.access);
    MaterialItem m;
    m.UUID = "m1";
    m.AccessURL = row.access;
    m.Data = R"({"title":"","name":"logo.png"})";
    auto body = c.MaterialBody(bg, m);
    ASSERT_THAT(body, IsOk());
    EXPECT_EQ(body->first, "logo.png");
    EXPECT_EQ(body->second, "bytes:" + row.path);
    auto last = row.server->requests().back();
    EXPECT_EQ(last.path, row.path);
    EXPECT_EQ(last.header("Authorization"), row.token ? "Bearer tok" : "");
  }
}

TEST(MaterialBody, WithoutAnAccessURLTheDataIsTheFile) {
  // Names under .invalid do not resolve, so a success shows that nothing was fetched.
  Client c = New("https://site.invalid", "t");
  struct Row {
    const char* name;
    std::string uuid;
    std::string data;
    std::string file;
  };
  // The file is named from the data, where title comes before path, then from the uuid, then with
  // the word material. The ending .json is added unless it is there in either case: Hero becomes
  // Hero.json, while conf.JSON stays. Data that is not an object offers no name.
  const Row rows[] = {
      {"title wins over path", "m1", R"({"path":"p.txt","title":"Hero"})", "Hero.json"},
      {"json name kept", "m1", R"({"name":"conf.JSON"})", "conf.JSON"},
      {"no name: uuid", "m9", R"({"size":3})", "m9.json"},
      {"not an object", "", R"([1,2])", "material.json"},
      {"nothing at all", "", "", "material.json"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MaterialItem m;
    m.UUID = row.uuid;
    m.Data = row.data;
    auto body = c.MaterialBody(bg, m);
    ASSERT_THAT(body, IsOk());
    EXPECT_EQ(body->first, row.file);
    // Missing data is written as the JSON word null, so the file still parses as JSON.
    EXPECT_EQ(body->second, row.data.empty() ? "null" : row.data);
  }
}

TEST(ListAllMaterials, KeepsEachRowsDataAsWritten) {
  FakeServer srv;
  srv.on("GET", "/api/materials", [](const auto&, auto& res) {
    res.set_content(R"({"list":[{"uuid":"m1","kind":"section","access_url":"","data":{"z":1.50,"a":"<b>"}}],"total":1})",
                    "application/json");
  });
  auto items = clientOf(srv).ListAllMaterials(bg);
  ASSERT_THAT(items, IsOk());
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->at(0).Kind, "section");
  // 1.50 and the key order survive a decode that would otherwise give 1.5; angle brackets come out
  // escaped.
  EXPECT_EQ(items->at(0).Data, R"({"z":1.50,"a":"\u003cb\u003e"})");
}

TEST(DeleteDocument, AlreadyGoneIsDeleted) {
  FakeServer srv;
  srv.on("DELETE", "/api/knowledge/documents/d1", [](const auto&, auto& res) { res.status = 404; });
  srv.on("DELETE", "/api/knowledge/documents/d2", [](const auto&, auto& res) { res.status = 500; });
  // A 404 means the document is gone, which is what the caller wanted, so it counts as success. A
  // 500 leaves that open and stays an error.
  EXPECT_THAT(clientOf(srv).DeleteDocument(bg, "d1"), IsOk());
  auto failed = clientOf(srv).DeleteDocument(bg, "d2");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(httpx::asStatusError(failed.error())->Status, 500);
}

TEST(FormatGeo, NamesThePlace) {
  struct Row {
    GeoLoc g;
    const char* out;
  };
  // The word unknown counts as empty. Without a country nothing is named, even when province and
  // city are given. For China the narrowest known place stands alone; for Japan it follows the
  // country, with the province used when the city is empty.
  const Row rows[] = {
      {{"1.1.1.1", "unknown", "Guangdong", "Shenzhen"}, "未知地点"},
      {{"", "", "", ""}, "未知地点"},
      {{"", "中国", "广东", "深圳"}, "深圳"},
      {{"", "中国", "广东", "unknown"}, "广东"},
      {{"", "中国", "", ""}, "中国"},
      {{"", "Japan", "Tokyo", "Shibuya"}, "Japan • Shibuya"},
      {{"", "Japan", "Tokyo", ""}, "Japan • Tokyo"},
      {{"", "Japan", "unknown", "unknown"}, "Japan"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.out);
    EXPECT_EQ(FormatGeo(row.g), row.out);
  }
}

TEST(LookupGeo, SendsTheAddressesAndReadsTheList) {
  FakeServer srv;
  srv.on("POST", "/api/geoip/lookup", [](const auto&, auto& res) {
    res.set_content(R"({"list":[{"ip":"1.2.3.4","country":"中国","province":"浙江","city":"杭州"}]})", "application/json");
  });
  auto r = clientOf(srv).LookupGeo(bg, {"1.2.3.4"});
  ASSERT_THAT(r, IsOk());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->at(0).City, "杭州");
  EXPECT_EQ(srv.requests()[0].body, R"({"ips":["1.2.3.4"]})");
}

TEST(SiteMove, StartsAndReportsProgress) {
  FakeServer srv;
  srv.on("POST", "/api/smart-import/url", [](const auto&, auto& res) { res.set_content(R"({"uuid":"j/1"})", "application/json"); });
  SiteMoveOptions opt;
  opt.FetchImages = true;
  opt.CrawlDepth = 2;
  auto job = clientOf(srv).StartSiteMove(bg, "  https://old.example/  ", opt);
  ASSERT_THAT(job, IsOk());
  EXPECT_EQ(*job, "j/1");
  // The typed address is trimmed, and options that are off are sent as false instead of being left
  // out.
  EXPECT_EQ(srv.requests()[0].body,
            R"({"url":"https://old.example/","options":{"fetch_images":true,"fetch_videos":false,"fetch_files":false,"copy_directory_structure":false,"crawl_depth":2}})");

  struct Row {
    const char* reply;
    bool done;
  };
  // Done is false while status is pending, processing or persisting, or while persist_status is
  // running, so done with running is still under way. The other words here, an unknown and an
  // empty one included, count as finished, so a caller that polls does not wait on them for good.
  const Row rows[] = {
      {R"({"status":"done","persist_status":"running"})", false},
      {R"({"status":"failed","persist_status":""})", true},
      {R"({"status":"pending","persist_status":"done"})", false},
      {R"({"status":"processing"})", false},
      {R"({"status":"persisting"})", false},
      {R"({"status":""})", true},
      {R"({"status":"whatever","progress":40,"persist_error":"disk"})", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply);
    // Copied so that the handler owns its text; the route is registered anew on each pass.
    std::string reply = row.reply;
    srv.on("GET", "/api/smart-import/.*", [reply](const auto&, auto& res) { res.set_content(reply, "application/json"); });
    auto v = clientOf(srv).SiteMoveStatus(bg, "j?1");
    ASSERT_THAT(v, IsOk());
    EXPECT_EQ(v->Done, row.done);
  }
  // The job id is one escaped path segment.
  EXPECT_EQ(srv.requests().back().target, "/api/smart-import/j%3F1");
  SiteMoveView v{"processing", 40, "", "running", "x<", false};
  EXPECT_EQ(toJson(v),
            R"({"status":"processing","progress":40,"error":"","persistStatus":"running","persistError":"x\u003c","done":false})");
  // The page's form reads back as written.
  auto back = siteMoveViewFromJson(*core::json::parse(toJson(v)));
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(toJson(*back), toJson(v));
  // The server's keys are read as well; the page's key wins where both are given.
  auto server = siteMoveViewFromJson(*core::json::parse(
      R"({"status":"done","progress":100,"error":"e","persist_status":"failed","persist_error":"disk","done":"x"})"));
  ASSERT_THAT(server, IsOk());
  // The reply's own done is not used, here not even a boolean. It is worked out from the status
  // words, and done with failed gives true.
  EXPECT_EQ(toJson(*server),
            R"({"status":"done","progress":100,"error":"e","persistStatus":"failed","persistError":"disk","done":true})");
  auto both = siteMoveViewFromJson(*core::json::parse(R"({"persist_status":"running","persistStatus":"done"})"));
  ASSERT_THAT(both, IsOk());
  EXPECT_EQ(both->PersistStatus, "done");
  // Follows from the key that won: with persist_status in its place, running would give false.
  EXPECT_TRUE(both->Done);
}

}  // namespace
}  // namespace tevako::cms
