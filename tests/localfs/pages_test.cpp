#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/files.h"
#include "localfs/errors.h"
#include "site_fixture.h"

namespace tevako::localfs {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

using List = std::optional<std::vector<std::string>>;

core::SysTime at(std::string_view rfc3339) { return core::parseRFC3339(rfc3339).value(); }

class LocalfsPagesTest : public OpenSiteTest {
 protected:
  std::string write(std::string_view uuid, std::string_view title, std::string_view content = "<p>x</p>",
                    List meta = std::nullopt) {
    auto r = s_.WritePage(uuid, title, "/" + std::string(uuid), content, meta);
    EXPECT_THAT(r, IsOk());
    return r.valueOr("");
  }
  pageMeta meta(std::string_view rel) {
    auto m = s_.readMeta(rel);
    EXPECT_THAT(m, IsOk()) << rel;
    return m.valueOr(pageMeta{});
  }
  std::string read(std::string_view rel) const { return tmp_.read("site/" + std::string(rel)); }
  // A page with a meta file as an older program or the sync left it;
  // `extra` goes into the JSON object.
  void page(std::string_view rel, std::string_view uuid, std::string_view content = "<p>x</p>",
            std::string_view extra = "") {
    put(rel, content);
    put(metaRel(rel), R"({"uuid":")" + std::string(uuid) + R"(","title":"T","path":"/p")" + std::string(extra) + "}");
  }
  std::vector<std::string> pageFiles() {
    std::vector<std::string> files;
    EXPECT_THAT(s_.ListFiles("网页", files), IsOk());
    return files;
  }
};

TEST_F(LocalfsPagesTest, NewPagesAreNamedAfterTheirTitleAndNeverReplaceAFile) {
  EXPECT_EQ(write("abcdef-1", "关于/我们.", "<p>1</p>", List{{"<k&>", "v"}}), "网页/关于我们.html");
  // The meta file, byte for byte.
  EXPECT_EQ(read("网页/.关于我们.html.page.json"),
            R"({"uuid":"abcdef-1","title":"关于/我们.","path":"/abcdef-1","meta":["\u003ck\u0026\u003e","v"],)"
            R"("updated":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(rows("SELECT uuid, resource, title, path FROM page_links"),
            "abcdef-1|网页/关于我们.html|关于/我们.|/abcdef-1");

  EXPECT_EQ(write("abcdef-2", "关于我们"), "网页/关于我们-abcdef.html");
  EXPECT_EQ(write("abcdef-3", "关于我们", "<p>3</p>"), "网页/关于我们-abcdef (1).html");
  EXPECT_EQ(read("网页/关于我们.html"), "<p>1</p>");
  EXPECT_EQ(read("网页/关于我们-abcdef (1).html"), "<p>3</p>");
  // No title: the uuid names the page, made safe like any name.
  EXPECT_EQ(write("../u/9", ""), "网页/u9.html");
  EXPECT_EQ(write("u-10", std::string("x\0y", 3)), "网页/xy.html");
  EXPECT_TRUE(has("网页/xy.html"));
}

TEST_F(LocalfsPagesTest, AKnownPageIsRewrittenInPlace) {
  page("网页/old.html", "u1", "<p>old</p>", R"(,"inNav":true,"unpublished":true,"updated":"2026-01-01T00:00:00Z")");
  EXPECT_EQ(write("u1", "新标题", "<p>new</p>"), "网页/old.html");
  EXPECT_EQ(read("网页/old.html"), "<p>new</p>");
  pageMeta m = meta("网页/old.html");
  EXPECT_EQ(m.title, "新标题");
  EXPECT_TRUE(m.inNav);
  EXPECT_FALSE(m.unpublished);
  EXPECT_FALSE(m.updated.has_value());
  EXPECT_EQ(one("SELECT title FROM page_links WHERE uuid = 'u1'"), "新标题");
  // A page in the legacy folder comes out of it on the way.
  page("网页/官网展示/legacy.html", "u2");
  EXPECT_EQ(write("u2", "x"), "网页/legacy.html");
  EXPECT_FALSE(has("网页/官网展示/legacy.html"));
  EXPECT_TRUE(has("网页/.legacy.html.page.json"));
}

TEST_F(LocalfsPagesTest, TheMetaFileIsTheAuthority) {
  // Found by the scan, then bound.
  page("网页/sub/a.html", "u1");
  EXPECT_EQ(s_.TouchPage("u1", "A", "/a").valueOr(""), "网页/sub/a.html");
  EXPECT_EQ(one("SELECT resource FROM page_links WHERE uuid = 'u1'"), "网页/sub/a.html");
  // A row its file does not confirm is reported, not repaired.
  exec("INSERT INTO page_links VALUES ('u2', '网页/sub/a.html.bak', '', '')");
  put("网页/sub/a.html.bak", "x");
  EXPECT_THAT(s_.WritePage("u2", "B", "/b", "x", std::nullopt),
              HasMessage("本地页面标识对不上: 网页/sub/a.html.bak"));
  EXPECT_THAT(s_.PageFresh("u2", at("2026-01-01T00:00:00Z")), ErrorIs(kErrMismatch));
}

TEST_F(LocalfsPagesTest, AlignChecksFirstThenRemovesUpdatesAndCreates) {
  page("网页/gone.html", "u-gone");
  page("网页/kept.html", "u-kept");
  page("网页/locked.html", "u-locked");
  ASSERT_THAT(s_.SetLock("网页/locked.html", true), IsOk());
  bool changed = true;
  EXPECT_THAT(s_.AlignPages({{"u1", "A", "/a"}, {" ", "B", "/b"}}, changed), HasMessage("服务端页面缺少标识"));
  EXPECT_FALSE(changed);
  EXPECT_THAT(s_.AlignPages({{"u1", "A", "/a"}, {"u1", "B", "/b"}}, changed),
              HasMessage("服务端页面标识重复: u1"));
  EXPECT_TRUE(has("网页/gone.html"));

  ASSERT_THAT(s_.AlignPages({{"u-kept", "新", "/new"}, {"u-new", "新页", "/n"}}, changed), IsOk());
  EXPECT_TRUE(changed);
  EXPECT_FALSE(has("网页/gone.html"));
  EXPECT_FALSE(has("网页/.gone.html.page.json"));
  EXPECT_TRUE(has("网页/locked.html"));  // locked: passed over
  EXPECT_EQ(meta("网页/kept.html").title, "新");
  EXPECT_EQ(meta("网页/kept.html").path, "/new");
  EXPECT_EQ(read("网页/新页.html"), "");
  EXPECT_EQ(meta("网页/新页.html").uuid, "u-new");
  // A server-only page is empty until downloaded: not fresh.
  EXPECT_EQ(s_.PageFresh("u-new", at("2026-01-01T00:00:00Z")).valueOr(true), false);

  // Aligned already: nothing changes.
  ASSERT_THAT(s_.AlignPages({{"u-kept", "新", "/new"}, {"u-new", "新页", "/n"}, {"u-locked", "T", "/p"}}, changed),
              IsOk());
  EXPECT_FALSE(changed);
}

TEST_F(LocalfsPagesTest, AlignStopsAtAnInconsistentMetaBeforeChangingAnything) {
  page("网页/a.html", "u1");
  put("网页/.orphan.html.page.json", R"({"uuid":"u9"})");
  bool changed = true;
  EXPECT_THAT(s_.AlignPages({}, changed), HasMessage("本地页面标识对不上: .orphan.html.page.json"));
  EXPECT_FALSE(changed);
  EXPECT_TRUE(has("网页/a.html"));

  put("网页/orphan.html", "x");
  page("网页/b/twin.html", "u1");
  EXPECT_THAT(s_.AlignPages({}, changed), HasMessage("本地页面标识对不上: 网页/a.html 与 网页/b/twin.html"));
}

TEST_F(LocalfsPagesTest, SaveDownloadedWritesOnlyWhatChanged) {
  const core::SysTime t1 = at("2026-03-01T08:00:00.25+08:00");
  EXPECT_EQ(s_.SaveDownloaded("u1", "A", "/a", "<p>1</p>", List{{"m"}}, t1).valueOr(false), true);
  EXPECT_EQ(read("网页/.A.html.page.json"),
            R"({"uuid":"u1","title":"A","path":"/a","meta":["m"],"updated":"2026-03-01T00:00:00.25Z"})");
  EXPECT_EQ(s_.PageFresh("u1", t1).valueOr(false), true);
  EXPECT_EQ(s_.PageFresh("u1", at("2026-03-01T00:00:01Z")).valueOr(true), false);
  EXPECT_EQ(s_.PageFresh("", t1).valueOr(true), false);
  EXPECT_EQ(s_.PageFresh("u1", std::nullopt).valueOr(true), false);

  // The same page again: nothing is written (the meta keeps a key that a
  // rewrite would drop).
  put("网页/.A.html.page.json",
      R"({"uuid":"u1","title":"A","path":"/a","meta":["m"],"updated":"2026-03-01T00:00:00.25Z","x":1})");
  EXPECT_EQ(s_.SaveDownloaded("u1", "A", "/a", "<p>1</p>", List{{"m"}}, t1).valueOr(true), false);
  EXPECT_EQ(s_.SaveDownloaded("u1", "A", "/a", "<p>1</p>", List{{"m"}}, std::nullopt).valueOr(true), false);
  EXPECT_THAT(read("网页/.A.html.page.json"), HasSubstr(R"("x":1)"));
  // Another meta list is a change.
  EXPECT_EQ(s_.SaveDownloaded("u1", "A", "/a", "<p>1</p>", std::nullopt, t1).valueOr(false), true);

  // Unchanged but lifted out of the legacy folder: true.
  page("网页/官网展示/b.html", "u2", "<p>b</p>", R"(,"updated":"2026-01-01T00:00:00Z")");
  EXPECT_EQ(s_.SaveDownloaded("u2", "T", "/p", "<p>b</p>", std::nullopt, at("2026-01-01T00:00:00Z")).valueOr(false),
            true);
  EXPECT_EQ(read("网页/b.html"), "<p>b</p>");
  EXPECT_EQ(s_.MoveIntoSite("u2").valueOr(true), false);
}

TEST_F(LocalfsPagesTest, SaveDownloadedKeepsUnpublishedEditsAsAVersion) {
  ASSERT_TRUE(s_.SaveDownloaded("u1", "A", "/a", "<p>server 1</p>", std::nullopt, std::nullopt).valueOr(false));
  ASSERT_THAT(s_.Write("网页/A.html", "<p>my edit</p>"), IsOk());
  ASSERT_TRUE(meta("网页/A.html").unpublished);
  ASSERT_TRUE(s_.SaveDownloaded("u1", "A", "/a", "<p>server 2</p>", std::nullopt, std::nullopt).valueOr(false));
  EXPECT_EQ(read("网页/A.html"), "<p>server 2</p>");
  EXPECT_THAT(s_.FileVersions("网页/A.html").valueOr({}), ElementsAre(1));
  EXPECT_EQ(s_.ReadVersion("网页/A.html", 1).valueOr(""), "<p>my edit</p>");
  // Published content is on the server already: nothing more to keep.
  ASSERT_TRUE(s_.SaveDownloaded("u1", "A", "/a", "<p>server 3</p>", std::nullopt, std::nullopt).valueOr(false));
  EXPECT_THAT(s_.FileVersions("网页/A.html").valueOr({}), ElementsAre(1));
}

TEST_F(LocalfsPagesTest, LockedPagesAreSkippedByTheSyncAndRefusedToCallers) {
  page("网页/a.html", "u1", "<p>mine</p>");
  ASSERT_THAT(s_.SetLock("网页/a.html", true), IsOk());
  EXPECT_EQ(s_.SaveDownloaded("u1", "A", "/a", "<p>server</p>", std::nullopt, std::nullopt).valueOr(true), false);
  EXPECT_EQ(read("网页/a.html"), "<p>mine</p>");
  EXPECT_THAT(s_.WritePage("u1", "A", "/a", "x", std::nullopt), ErrorIs(kErrLocked));
  EXPECT_THAT(s_.SetPagePath("网页/a.html", "/x"), ErrorIs(kErrLocked));
  EXPECT_THAT(s_.Retitle("网页/a.html", "b"), ErrorIs(kErrLocked));
}

TEST_F(LocalfsPagesTest, DraftsNeverReplaceAFile) {
  EXPECT_EQ(s_.WriteDraft("新闻.html", "1").valueOr(""), "草稿/新闻.html");
  EXPECT_EQ(s_.WriteDraft("新闻", "2").valueOr(""), "草稿/新闻-新.html");
  EXPECT_EQ(s_.WriteDraft("新闻", "3").valueOr(""), "草稿/新闻-新 (1).html");
  EXPECT_EQ(read("草稿/新闻.html"), "1");
  EXPECT_EQ(read("草稿/新闻-新.html"), "2");
  EXPECT_EQ(s_.WriteDraft(" ", "").valueOr(""), "草稿/未命名.html");
  EXPECT_FALSE(has("草稿/.新闻.html.page.json"));
}

TEST_F(LocalfsPagesTest, Setters) {
  page("网页/a.html", "u1", "<p>x</p>", R"(,"unpublished":true)");
  ASSERT_THAT(s_.SetPagePath("网页/a.html", "  /about \n"), IsOk());
  ASSERT_THAT(s_.SetInNav("网页/a.html", true), IsOk());
  EXPECT_EQ(meta("网页/a.html").path, "/about");
  EXPECT_TRUE(meta("网页/a.html").inNav);
  ASSERT_THAT(s_.ClearUnpublishedUUID(" u1 "), IsOk());
  EXPECT_FALSE(meta("网页/a.html").unpublished);
  EXPECT_THAT(s_.ClearUnpublishedUUID("nobody"), IsOk());

  put("网页/plain.html", "x");
  EXPECT_THAT(s_.SetPagePath("网页/plain.html", "/x"), ErrorIs(core::kFileNotFound));
  EXPECT_THAT(s_.ClearUnpublished("网页/plain.html"), IsOk());
}

// The meta goes by the page as the site names it, whatever the spelling:
// bound as typed, the page was claimed twice (a mismatch, with the meta
// already changed) or a rename left the binding on a name that is gone.
TEST_F(LocalfsPagesTest, MetaAndBindingGoByTheSitePathOfAnySpelling) {
  page("网页/a b.html", "u1");
  ASSERT_THAT(s_.SetPagePath("网页/a b.html", "/a"), IsOk());  // binds u1
  const std::vector<std::string> spellings = {"./网页/a b.html", site() + "/网页/a b.html",
                                              "网页/../网页/a b.html", "网页/a%20b.html"};
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    EXPECT_THAT(s_.SetInNav(spelling, true), IsOk());
    EXPECT_EQ(rows("SELECT uuid, resource FROM page_links"), "u1|网页/a b.html");
  }
  EXPECT_TRUE(meta("网页/a b.html").inNav);

  // A title with an escape names the file as the site reads it.
  auto w = s_.WritePage("u2", "x%41", "/x", "<p>x</p>", std::nullopt);
  ASSERT_THAT(w, IsOk());
  EXPECT_EQ(one("SELECT resource FROM page_links WHERE uuid = 'u2'"), "网页/xA.html");
  ASSERT_THAT(s_.Rename(*w, "y.html"), IsOk());
  EXPECT_EQ(one("SELECT resource FROM page_links WHERE uuid = 'u2'"), "网页/y.html");
  EXPECT_EQ(meta("网页/y.html").uuid, "u2");
}

TEST_F(LocalfsPagesTest, Retitle) {
  page("网页/a.html", "u1");
  EXPECT_EQ(s_.Retitle("网页/a.html", " b.html ").valueOr(""), "网页/b.html");
  EXPECT_EQ(meta("网页/b.html").title, "b");
  EXPECT_EQ(one("SELECT resource FROM page_links WHERE uuid = 'u1'"), "网页/b.html");
  put("文档/x.txt", "x");
  EXPECT_EQ(s_.Retitle("文档/x.txt", "y.txt").valueOr(""), "文档/y.txt");
  put("文档/r.HTML", "x");
  EXPECT_EQ(s_.Retitle("文档/r.HTML", "s").valueOr(""), "文档/s.html");
  EXPECT_THAT(s_.Retitle("网页/b.html", "./.."), ErrorIs(kErrInvalid));
  EXPECT_THAT(pageFiles(), ElementsAre("网页/b.html"));
}

// A meta file that is a symbolic link belongs to its page as the link: it is
// replaced, moved or removed itself, never the file it leads to, which no
// check of the page looked at (here a locked file elsewhere in the site).
TEST_F(LocalfsPagesTest, AMetaFileThatIsALinkIsActedOnAsItself) {
  const std::string kLocked = R"({"uuid":"u1","title":"T","path":"/p"})";
  struct Row {
    std::string name;
    std::function<core::Status(Store&)> act;
    std::string metaAfter;  // where the page's meta is afterwards, "" when gone
  };
  const std::vector<Row> cases = {
      {"set in nav", [](Store& s) { return s.SetInNav("网页/p.html", true); }, "网页/.p.html.page.json"},
      {"rename", [](Store& s) -> core::Status {
         auto renamed = s.Rename("网页/p.html", "q.html");
         if (!renamed.ok()) return renamed.error();
         return {};
       }, "网页/.q.html.page.json"},
      {"remove", [](Store& s) { return s.Remove("网页/p.html"); }, ""},
      {"move", [](Store& s) -> core::Status {
         auto moved = s.MoveInto("网页/p.html", "文档");
         if (!moved.ok()) return moved.error();
         return {};
       }, "文档/.p.html.page.json"},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(tmp_ / "site/网页");
    std::filesystem::remove_all(tmp_ / "site/文档");
    std::filesystem::create_directories(tmp_ / "site/文档");
    ASSERT_THAT(s_.SetLock("物料/meta.json", false), IsOk());
    put("物料/meta.json", kLocked);
    ASSERT_THAT(s_.SetLock("物料/meta.json", true), IsOk());
    put("网页/p.html", "<p>x</p>");
    std::filesystem::create_symlink(tmp_ / "site/物料/meta.json", tmp_ / "site/网页/.p.html.page.json");

    ASSERT_THAT(row.act(s_), IsOk());
    EXPECT_EQ(read("物料/meta.json"), kLocked);
    if (!row.metaAfter.empty()) {
      EXPECT_TRUE(has(row.metaAfter));
    } else {
      EXPECT_FALSE(std::filesystem::is_symlink(tmp_ / "site/网页/.p.html.page.json"));
    }
  }
  // The page's own meta is a file of its own from then on.
  put("网页/p.html", "<p>x</p>");
  std::filesystem::create_symlink(tmp_ / "site/物料/meta.json", tmp_ / "site/网页/.p.html.page.json");
  ASSERT_THAT(s_.SetInNav("网页/p.html", true), IsOk());
  EXPECT_FALSE(std::filesystem::is_symlink(tmp_ / "site/网页/.p.html.page.json"));
  EXPECT_TRUE(meta("网页/p.html").inNav);
}

// A page in the legacy folder that is a link is lifted as the link: the
// page it leads to keeps its place and its meta, and the pages still align.
TEST_F(LocalfsPagesTest, ALegacyPageThatIsALinkIsLiftedAsTheLink) {
  page("网页/y.html", "uy", "<p>y</p>");
  std::filesystem::create_directories(tmp_ / "site/网页/官网展示");
  std::filesystem::create_symlink(tmp_ / "site/网页/y.html", tmp_ / "site/网页/官网展示/x.html");
  put("网页/官网展示/.x.html.page.json", R"({"uuid":"ux","title":"X","path":"/x"})");

  EXPECT_EQ(s_.MoveIntoSite("ux").valueOr(false), true);
  EXPECT_EQ(read("网页/y.html"), "<p>y</p>");
  EXPECT_TRUE(std::filesystem::is_symlink(tmp_ / "site/网页/x.html"));
  EXPECT_EQ(meta("网页/y.html").uuid, "uy");
  bool changed = true;
  EXPECT_THAT(s_.AlignPages({{"ux", "X", "/x"}, {"uy", "T", "/p"}}, changed), IsOk());
  EXPECT_FALSE(changed);
}

// A named pipe where a meta file belongs is never waited on: the scan for a
// uuid passes over it, the alignment stops with its read error.
TEST_F(LocalfsPagesTest, AMetaFileThatIsAPipeNeverHangsTheSync) {
  put("网页/x.html", "<p>x</p>");
  const auto fifo = tmp_ / "site/网页/.x.html.page.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto within = [&](auto op) {
    auto f = std::async(std::launch::async, op);
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "waited on the pipe";
      int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
    return f.get();
  };
  EXPECT_EQ(within([&] { return s_.TouchPage("u1", "New", "/n"); }).valueOr(""), "网页/New.html");
  bool changed = false;
  EXPECT_THAT(within([&] { return s_.AlignPages({{"u1", "New", "/n"}}, changed); }),
              HasMessage(HasSubstr("not a regular file")));
}

}  // namespace
}  // namespace tevako::localfs
