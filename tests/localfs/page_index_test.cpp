/*
 * Tests the page index, a table with one row per HTML page that holds a hash of its content and
 * the texts extracted from it. Rows arrive by a direct UpdatePageIndex, by a Write through the
 * store, or by the scan that SyncPageIndex and the opening of a store run. To tell a kept row from
 * a rebuilt one, tests plant a value by SQL and see whether it survives. The later tests read the
 * index back for the style summary, the shared blocks and the check of a page's content.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "localfs/internal/tables.h"
#include "site_fixture.h"

namespace tevako::localfs {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tevako::testing::IsOk;

// `index` gives the table content with no file behind it, `write` goes through the store and
// updates file and row together, and the inherited `put` only leaves a file, which the index
// learns of at the next scan.
class LocalfsPageIndexTest : public OpenSiteTest {
 protected:
  void index(std::string_view rel, std::string_view content) {
    ASSERT_THAT(s_.UpdatePageIndex(rel, content), IsOk());
  }
  // A page written through the store, indexed on the way.
  void write(std::string_view rel, std::string_view content) { ASSERT_THAT(s_.Write(rel, content), IsOk()); }
  // Returns the report lines for content meant for `rel`; the page itself need not exist yet.
  // Colours are examined only when `palette` is true.
  std::vector<std::string> check(std::string_view rel, std::string_view content, bool palette = false) {
    return s_.CheckPageWrite(rel, content, palette);
  }
};

TEST_F(LocalfsPageIndexTest, AnUnchangedPageKeepsItsRowAndTime) {
  index("网页/a.html", "<title>A</title><div class=hero></div>");
  EXPECT_EQ(rows("SELECT resource, title, skeleton, content_hash FROM page_index"),
            "网页/a.html|A|hero|" + ComputeContentHash("<title>A</title><div class=hero></div>"));
  // The planted date is far in the past, so a rewritten row shows even if the whole test runs
  // within one second.
  exec("UPDATE page_index SET updated_at = '2001-01-01 00:00:00'");
  // The path is normalised first, so this spelling finds the existing row and its equal hash
  // instead of adding a second row.
  index("网页/./a.html", "<title>A</title><div class=hero></div>");
  EXPECT_EQ(one("SELECT updated_at FROM page_index"), "2001-01-01 00:00:00");
  index("网页/a.html", "<title>B</title>");
  EXPECT_EQ(rows("SELECT title, skeleton FROM page_index"), "B|");
  EXPECT_NE(one("SELECT updated_at FROM page_index"), "2001-01-01 00:00:00");
  auto all = s_.GetAllPageIndex();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all.at("网页/a.html").Title, "B");
  EXPECT_TRUE(all.at("网页/a.html").UpdatedAt.has_value());
}

// The extension is compared without case. A write indexes HTML in any of these folders, 文档
// included, whereas the scan in the next test leaves 文档 out.
TEST_F(LocalfsPageIndexTest, OnlyHTMLPagesAreIndexed) {
  write("网页/a.HTM", "<title>A</title>");
  write("网页/a.txt", "<title>T</title>");
  write("文档/d.html", "<title>D</title>");
  EXPECT_EQ(rows("SELECT resource FROM page_index ORDER BY resource"), "文档/d.html;网页/a.HTM");
}

TEST_F(LocalfsPageIndexTest, OpeningIndexesPagesAndDraftsThatChanged) {
  put("网页/a.html", "<title>A</title>");
  put("网页/sub/b.htm", "<title>B</title>");
  put("草稿/c.html", "<title>C</title>");
  put("文档/d.html", "<title>D</title>");  // only pages and drafts are scanned
  put("网页/.hidden/e.html", "<title>E</title>");
  ASSERT_THAT(s_.SyncPageIndex(), IsOk());
  EXPECT_EQ(rows("SELECT resource, title FROM page_index ORDER BY resource"),
            "网页/.hidden/e.html|E;网页/a.html|A;网页/sub/b.htm|B;草稿/c.html|C");

  // Unchanged content is not extracted again; changed content is.
  exec("UPDATE page_index SET title = 'kept'");
  put("网页/a.html", "<title>A2</title>");
  // Opening runs the scan. As each row now carries the planted title, `kept` marks the pages left
  // alone and A2 the one extracted again.
  Store again = open();
  EXPECT_EQ(rows("SELECT resource, title FROM page_index ORDER BY resource"),
            "网页/.hidden/e.html|kept;网页/a.html|A2;网页/sub/b.htm|kept;草稿/c.html|kept");
  EXPECT_THAT(again.Close(), IsOk());
}

TEST_F(LocalfsPageIndexTest, ARewriteIsSeenEvenWithItsSizeAndTimeKept) {
  put("网页/a.html", "<title>A</title>");
  ASSERT_THAT(s_.SyncPageIndex(), IsOk());
  ASSERT_THAT(s_.SyncPageIndex(), IsOk());  // the second scan skips the unchanged file
  const std::string path = s_.Root + "/网页/a.html";
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  put("网页/a.html", "<title>Z</title>");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  // The new title has the same length, and this call puts the old modification time back. The
  // file's change time cannot be restored this way: the kernel moves it on with the call itself.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_THAT(s_.SyncPageIndex(), IsOk());
  EXPECT_EQ(rows("SELECT title FROM page_index"), "Z");
  // A lost row is rebuilt even though the file is unchanged.
  exec("DELETE FROM page_index");
  ASSERT_THAT(s_.SyncPageIndex(), IsOk());
  EXPECT_EQ(rows("SELECT title FROM page_index"), "Z");
}

TEST_F(LocalfsPageIndexTest, AScanFollowsNoLinkAndFindsPagesInNewFolders) {
  put("网页/a.html", "<title>A</title>");
  put("文档/d.html", "<title>D</title>");
  put("文档/sub/e.html", "<title>E</title>");
  const std::filesystem::path pages = std::filesystem::path(site()) / "网页";
  // Link targets are relative to the folder holding the link, so both lead to real files in 文档.
  // Only the refusal to follow links keeps d.html and e.html out of the index.
  std::filesystem::create_directory_symlink("../文档", pages / "alias");
  std::filesystem::create_symlink("../文档/d.html", pages / "l.html");
  ASSERT_THAT(s_.SyncPageIndex(), IsOk());
  EXPECT_EQ(rows("SELECT resource FROM page_index ORDER BY resource"), "网页/a.html");

  // Folders made after a scan, and a page edited in place, are found by the
  // next opening.
  put("网页/new/deep/b.html", "<title>B</title>");
  {
    // Appending in place leaves the folder's own modification time as it was, so a scan that
    // relied on folder times would miss this edit.
    const std::string path = site() + "/网页/a.html";
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "<p>more</p>", 11), 11);
    ::close(fd);
  }
  Store again = open();
  EXPECT_EQ(rows("SELECT resource, content_hash FROM page_index ORDER BY resource"),
            "网页/a.html|" + ComputeContentHash("<title>A</title><p>more</p>") + ";网页/new/deep/b.html|" +
                ComputeContentHash("<title>B</title>"));
  EXPECT_THAT(again.Close(), IsOk());
}

TEST_F(LocalfsPageIndexTest, AnOldTableGainsItsLaterColumnsAndIndexAtOpening) {
  exec(R"sql(
    DROP TABLE IF EXISTS page_index;
    CREATE TABLE page_index (resource TEXT PRIMARY KEY, content_hash TEXT NOT NULL,
      title TEXT NOT NULL DEFAULT '', skeleton TEXT NOT NULL DEFAULT '',
      colors TEXT NOT NULL DEFAULT '', quotation_uuids TEXT NOT NULL DEFAULT '',
      fonts TEXT NOT NULL DEFAULT '', updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);
  )sql");
  put("网页/a.html", "<title>A</title><a href=\"b.html\">b</a>");
  Store again = open();
  // SQLite appends added columns at the end, hence the three later ones after updated_at.
  EXPECT_EQ(rows("SELECT name FROM pragma_table_info('page_index') ORDER BY cid"),
            "resource;content_hash;title;skeleton;colors;quotation_uuids;fonts;updated_at;"
            "css_vars;links;images");
  EXPECT_EQ(one("SELECT count(*) FROM sqlite_master WHERE name = 'idx_page_index_hash'"), "1");
  // The row shows that the columns are added before the opening's scan stores its pages.
  EXPECT_EQ(rows("SELECT resource, title FROM page_index"), "网页/a.html|A");
  EXPECT_THAT(again.Close(), IsOk());

  // A table with every column but without its index gets the index back.
  exec("DROP INDEX idx_page_index_hash");
  // Restoring the index must not hang on a column having been added, since here none is missing.
  Store third = open();
  EXPECT_EQ(one("SELECT count(*) FROM sqlite_master WHERE name = 'idx_page_index_hash'"), "1");
  EXPECT_THAT(third.Close(), IsOk());
}

TEST_F(LocalfsPageIndexTest, StyleSummaryAndSharedBlocks) {
  EXPECT_EQ(s_.SiteStyleSummary(), "");
  EXPECT_EQ(s_.SharedSkeletons(), "");
  index("网页/a.html",
        R"(<style>:root{--main:#111111} p{font-family:Arial} </style><p style="color:#222222">x</p>
           <div class=hero></div><div class=features></div><div class=features></div><div class=features></div>)");
  index("网页/b.html", R"(<p style="color:#222222">y</p><div class=hero></div><div class=contact></div>)");
  index("网页/c.html", R"(<section></section><div class=contact></div>)");
  EXPECT_EQ(s_.SiteStyleSummary(), "配色 #111111, #222222；字体 Arial；CSS变量 --main");
  // A block is shared when at least two pages have it. The three features blocks all sit in
  // a.html, so they do not count, nor does the lone section.
  EXPECT_EQ(s_.SharedSkeletons(), "contact → 网页/b.html、网页/c.html；hero → 网页/a.html、网页/b.html");
}

TEST_F(LocalfsPageIndexTest, CheckFindsLinksAndImagesThatLeadNowhere) {
  put("网页/关于.html", "x");
  put("物料/图片/a.png", "x");
  put("物料/x.png", "x");
  put("物料/深/logo.png", "x");
  const std::string page = R"(
    <a href="关于.html">ok</a><a href="/about">missing</a><a href="https://e.com/x">far</a>
    <a href="//cdn.e.com/y">far</a><a href="mailto:a@b">mail</a><a href="#top">top</a>
    <img src="../物料/图片/a.png"><img src="物料/x.png"><img src="img/logo.png"><img src="../物料/no.png">)";
  // A leading slash starts at the page folder, so /about is expected at 网页/about. Two images pass
  // although nothing lies at their path relative to the page: 物料/x.png exists when read from the
  // site root, and for img/logo.png a file of that name lies deeper in 物料.
  EXPECT_THAT(check("网页/index.html", page),
              ElementsAre("链接不存在：/about（本页「网页/index.html」，期望路径「网页/about」）",
                          "图片不存在：../物料/no.png（本页「网页/index.html」，期望路径「物料/no.png」）"));
  EXPECT_THAT(check("网页/notes.txt", page), IsEmpty());
}

TEST_F(LocalfsPageIndexTest, CheckReportsNewColoursOnlyAgainstAPalette) {
  const std::string red = R"(<p style="color:#ff0000">x</p>)";
  // The first page with colours sets the palette.
  write("网页/a.html", red);
  EXPECT_THAT(check("网页/a.html", red, true), IsEmpty());
  write("网页/b.html", R"(<p style="color:#00ff00">x</p><p style="color:#ff0000">y</p>)");
  // b.html's row already holds #00ff00 at this point, so a colour that only the page itself uses
  // does not belong to the palette, while #ff0000 passes because a.html has it too.
  EXPECT_THAT(check("网页/b.html", R"(<p style="color:#00ff00">x</p><p style="color:#ff0000">y</p>)", true),
              ElementsAre("新色值不在全站色板内：#00ff00（本页「网页/b.html」）。调整：改用现有色板色值，或 "
                          "replaceall 统一换肤，不要在这一页另起一套色"));
  EXPECT_THAT(check("网页/b.html", R"(<p style="color:#00ff00">x</p>)", false), IsEmpty());

  // Ten missing links: eight link lines and nothing after them.
  std::string many = R"(<p style="color:#0000ff">x</p>)";
  for (int i = 0; i < 10; ++i) many += "<a href=\"n" + std::to_string(i) + ".html\">x</a>";
  many += R"(<img src="none.png">)";
  // The missing image and the new blue could each give a line as well, but links are reported
  // first and use up all eight.
  std::vector<std::string> lines = check("网页/c.html", many, true);
  ASSERT_EQ(lines.size(), 8u);
  for (const std::string& line : lines) EXPECT_THAT(line, HasSubstr("链接不存在："));
}

}  // namespace
}  // namespace tevako::localfs
