// The loopback preview server over real HTTP, the preparation of files for
// the page and the pasted images, on a real site store.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "app/app.h"
#include "app/preview.h"
#include "core/clock.h"
#include "core/encoding.h"
#include "fake_shell.h"
#include "localfs/store.h"
#include "support/matchers.h"
#include "support/run_dir.h"

namespace tevako::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Origin of the signed-in site. Redirects for static assets without a usable local copy are
// expected to start with it.
constexpr const char* kOrigin = "https://site.example";

// Fixture around an App whose clock and zone are fixed and whose site folder is known by path.
// Tests write files straight into that folder with put() and fetch them over HTTP with get(), so
// what is checked is the server's answer to the files as they lie on disk.
class PreviewTest : public tevako::testing::RunDirTest {
 protected:
  void SetUp() override {
    // Names of pasted images carry local time, so the zone is pinned. The fixed clock stands at
    // 21:06:07.089 UTC on 3 March, which is 05:06:07.089 on 4 March in Shanghai.
    core::setLocalZoneForTesting("Asia/Shanghai");
    Seams s;
    s.clock = &clock_;
    app_ = std::make_unique<App>(s);
    session::State st;
    st.Origin = kOrigin;
    app_->installState(st);
    // Opened just to learn the site folder's path, which needs the origin installed above. The
    // handle is closed again before a test begins.
    auto store = app_->files();
    ASSERT_THAT(store, IsOk());
    root_ = store->Root;
    (void)store->Close();
  }
  void TearDown() override { core::setLocalZoneForTesting(""); }

  // Writes past the store, so dot files, databases and program folders can be placed too. The
  // temporary stream closes at the end of its statement, so the bytes are on disk before the next
  // request. A rel with ".." lands outside the site folder, which one test uses on purpose.
  void put(const std::string& rel, const std::string& bytes) {
    std::filesystem::path p = std::filesystem::path(root_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string, so a comparison with expected bytes fails instead of
  // throwing.
  std::string read(const std::string& rel) {
    std::ifstream in(std::filesystem::path(root_) / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A client of the server; the port comes from PreviewBase.
  httplib::Result get(const std::string& target, httplib::Headers headers = {}, const char* method = "GET") {
    std::string base = app_->PreviewBase();
    EXPECT_THAT(base, StartsWith("http://127.0.0.1:"));
    int port = std::stoi(base.substr(std::string("http://127.0.0.1:").size()));
    httplib::Client cli("127.0.0.1", port);
    httplib::Request req;
    req.method = method;
    req.path = target;
    req.headers = std::move(headers);
    return cli.send(req);
  }

  // 2026-03-04 05:06:07.089 in Shanghai.
  core::FixedClock clock_{core::fromUnixNanos(1772571967089000000)};
  // Declared after clock_ and so destroyed before it, because the App was given that clock's
  // address through the seams.
  std::unique_ptr<App> app_;
  std::string root_;
};

TEST_F(PreviewTest, TheServerStartsOnceAndAFailedStartIsNotRetried) {
  std::string base = app_->PreviewBase();
  EXPECT_THAT(base, StartsWith("http://127.0.0.1:"));
  EXPECT_TRUE(base.ends_with("/"));
  EXPECT_EQ(app_->PreviewBase(), base);
  // The path travels as one form-encoded value: the slash becomes %2F and the space a plus sign.
  EXPECT_EQ(app_->previewURL("网页/a b.html"), base + "file?rel=%E7%BD%91%E9%A1%B5%2Fa+b.html");

  Seams s;
  s.previewHost = "203.0.113.7";  // not an address of this machine
  App failing(s);
  ::testing::internal::CaptureStderr();
  // With no server there is no base, and a preview link is empty too rather than a bare
  // "file?rel=..." without a host.
  EXPECT_EQ(failing.PreviewBase(), "");
  EXPECT_EQ(failing.previewURL("a.png"), "");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("预览服务"));
  ::testing::internal::CaptureStderr();
  // The second capture stays empty: the failure is remembered, so asking again neither tries nor
  // logs a second time.
  EXPECT_EQ(failing.PreviewBase(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(PreviewTest, ServesTheSitesVisibleFilesAndRefusesTheRest) {
  put("网页/index.html", "<p>home</p>");
  put("物料/图片/logo.png", "LOGO");
  put("草稿/粘贴/paste.png", "PASTE");
  put("文档/粘贴/doc.png", "DOCPASTE");
  // No file exists at 网页/a/b.png, the path one row asks for; the server is expected to find this
  // one by its base name.
  put("物料/b.png", "BBB");
  put("notes.txt", "plain");
  put(".secret", "hidden");
  put("网页/.index.html.page.json", "{}");
  put("reception.db", "SQLite");
  put("ops/ledger.json", "[]");
  put("网页/data.db-wal", "x");

  struct Row {
    const char* name;
    std::string target;
    int status;
    std::string body;  // checked when status is 200 or 404
    std::string location = "";
  };
  // %E7%BD%91%E9%A1%B5 is 网页. A /static/ path is matched by its last name: img/logo.png finds
  // 物料/图片/logo.png. A match inside a paste folder does not count, so paste.png is redirected to
  // the site with its query kept. Hidden files get the same 404 text as absent ones, so the answer
  // does not tell them apart.
  const std::vector<Row> rows = {
      {"rel query", "/file?rel=%E7%BD%91%E9%A1%B5%2Findex.html", 200, "<p>home</p>"},
      {"plain path", "/%E7%BD%91%E9%A1%B5/index.html", 200, "<p>home</p>"},
      {"file without rel", "/file", 404, "404 page not found"},
      {"root", "/", 404, "404 page not found"},
      {"static asset outside the pastes", "/static/img/logo.png", 200, "LOGO"},
      {"static asset only in a paste folder", "/static/paste.png?v=2", 307, "",
       "https://site.example/static/paste.png?v=2"},
      {"static asset in the documents' paste folder", "/static/doc.png", 307, "",
       "https://site.example/static/doc.png"},
      {"static asset missing", "/static/none.css", 307, "", "https://site.example/static/none.css"},
      {"static path with .. is a plain, confined path", "/static/../notes.txt", 200, "plain"},
      {"plain path leading out", "/static/../../../session.json", 404, "404 page not found"},
      {"missing file found by its base name", "/%E7%BD%91%E9%A1%B5/a/b.png", 200, "BBB"},
      {"outside the site", "/file?rel=..%2F..%2Fsession.json", 404, "404 page not found"},
      {"a folder", "/%E7%BD%91%E9%A1%B5", 404, "404 page not found"},
      {"dot file", "/.secret", 404, "404 page not found"},
      {"page meta", "/file?rel=%E7%BD%91%E9%A1%B5%2F.index.html.page.json", 404, "404 page not found"},
      {"reception database", "/reception.db", 404, "404 page not found"},
      {"site database", "/site.db", 404, "404 page not found"},
      {"database companion", "/%E7%BD%91%E9%A1%B5/data.db-wal", 404, "404 page not found"},
      {"program folder", "/ops/ledger.json", 404, "404 page not found"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto res = get(row.target);
    // Stops the test when there was no answer at all, since the lines below read through the
    // result.
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, row.status);
    if (row.status == 200 || row.status == 404) {
      EXPECT_EQ(res->body, row.body);
    }
    if (!row.location.empty()) {
      EXPECT_EQ(res->get_header_value("Location"), row.location);
    }
    // This header would let a browser pass requests from public pages on to a local address, so it
    // must be absent from these answers.
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Private-Network"));
  }
  auto png = get("/static/logo.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
}

TEST_F(PreviewTest, OnlyTheAppsOwnOriginAndLoopbackHostsAreAnswered) {
  put("网页/index.html", "<p>home</p>");
  // No file is called "anything": a preflight is answered from its origin, without a file lookup.
  auto own = get("/anything", {{"Origin", "desk://app"}}, "OPTIONS");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 204);
  EXPECT_EQ(own->body, "");
  EXPECT_EQ(own->get_header_value("Access-Control-Allow-Origin"), "desk://app");
  EXPECT_EQ(own->get_header_value("Access-Control-Allow-Methods"), "GET, OPTIONS");
  EXPECT_FALSE(own->has_header("Access-Control-Allow-Private-Network"));

  auto ownGet = get("/file?rel=%E7%BD%91%E9%A1%B5%2Findex.html", {{"Origin", "desk://app"}});
  ASSERT_TRUE(ownGet);
  EXPECT_EQ(ownGet->status, 200);
  EXPECT_EQ(ownGet->get_header_value("Access-Control-Allow-Origin"), "desk://app");

  // A request without an Origin header is served, but gets no cross-origin permission in return.
  auto plain = get("/file?rel=%E7%BD%91%E9%A1%B5%2Findex.html");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_FALSE(plain->has_header("Access-Control-Allow-Origin"));

  // "null" is what browsers send for pages with an opaque origin, such as sandboxed frames. The
  // last entry is on loopback but is not the app's origin, so being local is not enough.
  for (const char* origin : {"https://evil.example", "null", "http://127.0.0.1:1"}) {
    SCOPED_TRACE(origin);
    auto foreign = get("/file?rel=%E7%BD%91%E9%A1%B5%2Findex.html", {{"Origin", origin}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    EXPECT_THAT(foreign->body, ::testing::Not(HasSubstr("home")));
    EXPECT_FALSE(foreign->has_header("Access-Control-Allow-Origin"));
    auto preflight = get("/x", {{"Origin", origin}}, "OPTIONS");
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 403);
  }

  // A name of the attacker's resolving to this machine (DNS rebinding).
  auto rebound = get("/file?rel=%E7%BD%91%E9%A1%B5%2Findex.html", {{"Host", "evil.example"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  EXPECT_THAT(rebound->body, ::testing::Not(HasSubstr("home")));
}

TEST_F(PreviewTest, RangesAndConditionalRequests) {
  put("物料/v.mp4", "0123456789");
  const std::string target = "/file?rel=%E7%89%A9%E6%96%99%2Fv.mp4";
  struct Row {
    const char* range;
    int status;
    std::string body;
    std::string contentRange;
  };
  // The file has 10 bytes, at offsets 0 to 9. "-3" means the last three, so 10 - 3 = 7 and the
  // answer is 7-9. An end past the file is cut to 9. A start of 10 is already past the last byte,
  // which gives 416 and the bare size.
  const std::vector<Row> rows = {
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.range);
    auto res = get(target, {{"Range", row.range}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, row.status);
    EXPECT_EQ(res->body, row.body);
    EXPECT_EQ(res->get_header_value("Content-Range"), row.contentRange);
  }
  auto whole = get(target);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789");
  EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
  // Sent back unchanged below: a file no newer than this time is answered 304 without a body,
  // while a date in 2001 lies before the write and brings the whole file.
  std::string modified = whole->get_header_value("Last-Modified");
  ASSERT_THAT(modified, ::testing::EndsWith(" GMT"));

  auto same = get(target, {{"If-Modified-Since", modified}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 304);
  EXPECT_EQ(same->body, "");
  auto older = get(target, {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  ASSERT_TRUE(older);
  EXPECT_EQ(older->status, 200);
}

TEST_F(PreviewTest, AStoreThatCannotBeOpenedIsAnswered400) {
  session::State other;
  other.Origin = "https://other.example";
  // root_ is the first site's folder, so "../" plus the other site's key is where that site's
  // folder would go. A plain file there keeps the store from opening once the other site is
  // installed.
  put("../" + localfs::siteKey(other.Origin), "a file where the site folder belongs");
  app_->installState(other);
  auto res = get("/file?rel=a.png");
  ASSERT_TRUE(res);
  // 400 rather than 404 keeps a store that fails to open apart from a file that is not there.
  EXPECT_EQ(res->status, 400);
  EXPECT_FALSE(res->body.empty());
}

TEST(StripBinary, ByExtension) {
  localfs::File video;
  video.Resource = "物料/视频/intro.MP4";
  video.Content = "bytes";
  // The extension is matched without regard to case. A video's bytes are dropped and the link
  // takes their place, while the page further down keeps its text and gets no link.
  localfs::File out = stripBinary("http://p/file?rel=x", video);
  EXPECT_EQ(out.Content, "");
  EXPECT_EQ(out.Preview, "http://p/file?rel=x");

  localfs::File page;
  page.Resource = "网页/a.html";
  page.Content = "<p>a</p>";
  out = stripBinary("http://p", page);
  EXPECT_EQ(out.Content, "<p>a</p>");
  EXPECT_EQ(out.Preview, "");

  // A document that cannot be unpacked ends with neither content nor preview; the "x" shows that
  // an old preview value is cleared as well.
  localfs::File broken;
  broken.Resource = "文档/说明.docx";
  broken.Content = "not a zip";
  broken.Preview = "x";
  out = stripBinary("http://p", broken);
  EXPECT_EQ(out.Content, "");
  EXPECT_EQ(out.Preview, "");
}

TEST(PasteRules, ExtensionsNamesAndFolders) {
  struct ExtRow {
    const char* ext;
    const char* name;
    const char* want;
  };
  // The given type is trimmed, loses its dot, is lowercased, and jpeg becomes jpg. When it is
  // empty the name's extension is used, and png is the fallback. SVG is not kept as a type, even
  // when both the type and the name say so.
  for (const ExtRow& r : std::vector<ExtRow>{{"png", "", "png"},
                                            {" .JPEG ", "", "jpg"},
                                            {"svg+xml", "a.svg", "png"},
                                            {"", "scan.JPEG", "jpg"},
                                            {"", "x", "png"},
                                            {"webp", "", "webp"}}) {
    SCOPED_TRACE(std::string(r.ext) + "|" + r.name);
    EXPECT_EQ(pasteExt(r.ext, r.name), r.want);
  }
  core::setLocalZoneForTesting("Asia/Shanghai");
  const core::SysTime t = core::fromUnixNanos(1772571967089000000);
  // "image.png" and "blob" say nothing about the picture, so the local time names the file
  // instead.
  EXPECT_EQ(pasteFileName("image.png", "png", t), "剪贴板-20260304-050607.png");
  EXPECT_EQ(pasteFileName(" Blob ", "png", t), "剪贴板-20260304-050607.png");
  EXPECT_EQ(pasteFileName("scan.JPEG", "jpg", t), "scan.jpg");
  // Separators are removed, not replaced, so the name cannot point into another folder. Its
  // extension stays as typed when it already matches the type, as PNG does here; JPEG above was
  // changed to jpg.
  EXPECT_EQ(pasteFileName("a/b\\c.PNG", "png", t), "abc.PNG");
  EXPECT_EQ(pasteFileName("shot", "gif", t), "shot.gif");
  core::setLocalZoneForTesting("");

  EXPECT_TRUE(isPasteDir("草稿/粘贴"));
  // Backslashes and a leading separator are accepted. Folder names are compared whole, so 粘贴板,
  // which merely begins with 粘贴, is not a paste folder.
  EXPECT_TRUE(isPasteDir("\\文档\\粘贴\\a.png"));
  EXPECT_FALSE(isPasteDir("草稿/粘贴板/a.png"));
  // A trailing slash is ignored. A path with "..", with no name left or outside /static/ gives an
  // empty base, which is why /static/../notes.txt was served as a plain path above.
  EXPECT_EQ(staticBase("/static/img/a.png/"), "a.png");
  EXPECT_EQ(staticBase("/static//"), "");
  EXPECT_EQ(staticBase("/static/../a"), "");
  EXPECT_EQ(staticBase("/img/a.png"), "");
}

TEST_F(PreviewTest, PastedImagesGetFreeNamesAndAreNeverOverwritten) {
  auto shell = std::make_shared<testing::FakeShell>();
  app_->startup(shell);
  session::State st;
  st.Origin = kOrigin;
  app_->installState(st);

  const std::string data = "data:image/png;base64," + core::base64Encode("PNG1");
  auto first = app_->SavePastedImage("image.png", "png", data);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(*first, "草稿/粘贴/剪贴板-20260304-050607.png");
  EXPECT_EQ(read(*first), "PNG1");
  EXPECT_EQ(shell->eventNames(), std::vector<std::string>{"resources"});

  // The clock stands still, so the same name comes up again. The second image adds the time with
  // milliseconds, and the third, colliding even there, a counter. This call also passes bare
  // base64, without the data URL prefix of the first.
  auto second = app_->SavePastedImage("image.png", "png", core::base64Encode("PNG2"));
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(*second, "草稿/粘贴/剪贴板-20260304-050607-050607.089.png");
  auto third = app_->SavePastedImage("image.png", "png", core::base64Encode("PNG3"));
  ASSERT_THAT(third, IsOk());
  EXPECT_EQ(*third, "草稿/粘贴/剪贴板-20260304-050607-050607.089 (1).png");
  EXPECT_EQ(read(*first), "PNG1");
  EXPECT_EQ(read(*second), "PNG2");

  auto scan = app_->SavePastedImage("scan.JPEG", "", core::base64Encode("J"));
  ASSERT_THAT(scan, IsOk());
  EXPECT_EQ(*scan, "草稿/粘贴/scan.jpg");

  EXPECT_THAT(app_->SavePastedImage("a.png", "png", "data:image/png;base64,"), HasMessage("没有图片内容"));
  EXPECT_THAT(app_->SavePastedImage("a.png", "png", "%%%"), tevako::testing::ErrorIs(core::kBadBase64));
  // Four images were saved and two calls refused, so a refusal announces no change.
  EXPECT_EQ(shell->eventNames().size(), 4u);

  // Unlike the /static/ route, this lookup does find files in the paste folder.
  EXPECT_EQ(app_->FindAsset("scan.jpg"), "草稿/粘贴/scan.jpg");
  EXPECT_EQ(app_->FindAsset("none.jpg"), "");
}

TEST_F(PreviewTest, APasteIntoALockedFolderIsRefused) {
  auto store = app_->files();
  ASSERT_THAT(store, IsOk());
  // The paste folder is made before its parent is locked. The lock sits on 草稿 while the image
  // would go to 草稿/粘贴, so a lock has to cover the folders below it.
  ASSERT_THAT(store->Mkdir("草稿", "粘贴"), IsOk());
  ASSERT_THAT(store->SetLock("草稿", true), IsOk());
  (void)store->Close();
  auto res = app_->SavePastedImage("a.png", "png", core::base64Encode("x"));
  EXPECT_THAT(res, HasMessage(HasSubstr("已上锁")));
}

}  // namespace
}  // namespace tevako::app
